/*
 * Checks the list of banned drivers and addresses at three levels: the list in memory, its text
 * form and the handshake that consults it. The first two tests add, match, replace and remove
 * entries; the file tests send a list through ban_file_text and parse_ban_file and feed in damaged
 * lines. The last test puts bans on a race's own list, passes hello messages to it and follows a
 * refusal through the link state, the event and the log.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "race/ban_list.h"
#include "support/race_fixture.h"

namespace {

// ---- matching ---------------------------------------------------------------

TEST(BanList, MatchesNamesWithoutCaseOrEndSpacesAndAddressesExactly) {
    BanList bans;
    // add returns an error text on refusal, so std::nullopt means the entry was taken. The key is
    // stored without its outer spaces, which is why the cases below expect "Rammer".
    ASSERT_EQ(bans.add("  Rammer ", "wrecks everyone"), std::nullopt);
    ASSERT_EQ(bans.add("10.1.2.3", ""), std::nullopt);
    struct Case {
        const char* name;
        const char* peer;
        const char* banned;  // the entry's key, or nullptr
    };
    const Case cases[] = {
        {"Rammer", "192.168.0.5:4000", "Rammer"}, {"rAMMER  ", "192.168.0.5:4000", "Rammer"},
        {" rammer", "192.168.0.5", "Rammer"},     {"Ram mer", "192.168.0.5:4000", nullptr},
        {"Rammer2", "192.168.0.5:4000", nullptr}, {"Anyone", "10.1.2.3:5555", "10.1.2.3"},
        {"", "10.1.2.3:1", "10.1.2.3"},           {"", "10.1.2.30:1", nullptr},  // not a prefix match
        {"Anyone", "110.1.2.3:1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.peer);
        const BanEntry* entry = bans.match(c.name, c.peer);
        if (c.banned == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->key, c.banned);
        }
    }
    EXPECT_EQ(bans.match("Rammer", "1.1.1.1:1")->reason, "wrecks everyone");
}

TEST(BanList, AddReplacesAndRemoveTakesAnySpelling) {
    BanList bans;
    ASSERT_EQ(bans.add("Rammer", "first"), std::nullopt);
    // The same key in another case overwrites the entry: the size stays 1 and the newer reason
    // wins.
    ASSERT_EQ(bans.add("RAMMER", "second"), std::nullopt);
    ASSERT_EQ(bans.entries().size(), 1u);
    EXPECT_EQ(bans.entries()[0].reason, "second");
    EXPECT_FALSE(bans.remove("10.0.0.1"));
    EXPECT_TRUE(bans.remove(" rammer "));
    EXPECT_TRUE(bans.entries().empty());

    // Refused additions must store nothing. The list is empty here, and the loop below needs all
    // max_entries places, so one stray entry from these four calls would make its last addition
    // fail.
    EXPECT_NE(bans.add("", "x"), std::nullopt);
    EXPECT_NE(bans.add(std::string(BanList::max_key + 1, 'a'), ""), std::nullopt);
    EXPECT_NE(bans.add("tab\there", ""), std::nullopt);
    EXPECT_NE(bans.add("name", "line\nbreak"), std::nullopt);
    for (std::size_t i = 0; i < BanList::max_entries; ++i)
        ASSERT_EQ(bans.add("d" + std::to_string(i), ""), std::nullopt);
    EXPECT_EQ(bans.add("one-more", ""), "the list is full (1000 entries)");
    // A long reason is cut, not refused.
    BanList other;
    ASSERT_EQ(other.add("x", std::string(BanList::max_reason + 50, 'r')), std::nullopt);
    EXPECT_EQ(other.entries()[0].reason.size(), BanList::max_reason);
}

// ---- the file ---------------------------------------------------------------

TEST(BanFileText, WhatIsWrittenReadsBack) {
    BanList bans;
    ASSERT_EQ(bans.add("Two Words", "reason with spaces"), std::nullopt);
    ASSERT_EQ(bans.add("172.16.0.9", ""), std::nullopt);
    const BanFileText read = parse_ban_file(ban_file_text(bans));
    EXPECT_TRUE(read.skipped.empty());
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].key, "Two Words");
    EXPECT_FALSE(read.entries[0].address);
    EXPECT_EQ(read.entries[0].reason, "reason with spaces");
    EXPECT_TRUE(read.entries[1].address);
    EXPECT_EQ(read.entries[1].key, "172.16.0.9");

    // A long reason cut where a space stands keeps no space at its end, which
    // the file could not give back (found by the config fuzz target).
    BanList cut;
    // The text is max_reason - 1 letters and then two spaces, so a cut at max_reason keeps one
    // space as the last character. That space has to go as well, which leaves max_reason - 1
    // letters.
    ASSERT_EQ(cut.add("x", std::string(BanList::max_reason - 1, 'r') + "  and more"), std::nullopt);
    EXPECT_EQ(cut.entries()[0].reason, std::string(BanList::max_reason - 1, 'r'));
    EXPECT_EQ(parse_ban_file(ban_file_text(cut)).entries[0].reason, cut.entries()[0].reason);
}

TEST(BanFileText, DamagedLinesAreSkippedAndNamed) {
    const std::string text =
        "# comment\n"
        "\n"
        "name\tGood\treason\r\n"
        "no tab here\n"
        "person\tX\t\n"
        "address\tnot-an-address\t\n"
        "name\t1.2.3.4\t\n"
        "address\t10.0.0.1\n"
        "name\t\t\n"
        "name\tTail";  // no line end at the end of the file
    const BanFileText read = parse_ban_file(text);
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[0].key, "Good");
    EXPECT_EQ(read.entries[0].reason, "reason");  // the \r is not part of it
    EXPECT_EQ(read.entries[1].key, "10.0.0.1");
    EXPECT_EQ(read.entries[2].key, "Tail");
    const std::vector<std::string> skipped = {
        "line 4: expected a kind, a tab and a name or address",
        "line 5: the kind is neither name nor address",
        "line 6: not an IPv4 address",
        "line 7: a name that reads as an address",
        "line 9: a name or an address is missing",
    };
    EXPECT_EQ(read.skipped, skipped);
}

// ---- the handshake ----------------------------------------------------------

Bytes hello_named(const std::string& name) {
    // Bytes 32 to 57 hold the name. A longer one is cut at 26 bytes so the copy stays inside the
    // field, and a shorter one is followed by the zeros the buffer starts with.
    Bytes hello(69, 0);
    std::memcpy(hello.data(), "SLAVE", 5);
    std::memcpy(hello.data() + 32, name.data(), std::min<std::size_t>(name.size(), 26));
    return hello;
}

class BannedHello : public ::testing::Test, protected RaceFixture {};

TEST_F(BannedHello, IsRefusedWithoutAnAnswerAndReported) {
    std::vector<event::CarBanned> banned;
    race.events.subscribe([&](const Event& e) {
        if (const auto* b = std::get_if<event::CarBanned>(&e.data)) banned.push_back(*b);
    });
    ASSERT_EQ(race.bans.add("rammer", "wrecks"), std::nullopt);
    ASSERT_EQ(race.bans.add("10.0.0.4", ""), std::nullopt);
    auto& by_name = add_car(race, 3);
    // Car n of the fixture connects from 10.0.0.n, as the log lines below show, so car 4 meets the
    // address ban whatever name it gives.
    auto& by_address = add_car(race, 4);
    auto& welcome = add_car(race, 5);
    race.handle_message(by_name, Message{Hello, hello_named("Rammer")});
    race.handle_message(by_address, Message{Hello, hello_named("Innocent")});
    // Same name as car 4 from another address: its acceptance shows that car 4 was turned away for
    // its address alone.
    race.handle_message(welcome, Message{Hello, hello_named("Innocent")});

    for (CarConnection* car : {&by_name, &by_address}) {
        EXPECT_TRUE(car->link.dead);
        EXPECT_EQ(car->link.drop_reason, DropReason::Banned);
        EXPECT_EQ(car->phase, Connected);
        EXPECT_TRUE(take_messages(*car).empty());  // no HELLO answer
    }
    EXPECT_FALSE(welcome.link.dead);
    EXPECT_EQ(welcome.phase, Identified);
    ASSERT_EQ(banned.size(), 2u);
    EXPECT_EQ(banned[0].car, 3);
    EXPECT_EQ(banned[0].name, "Rammer");
    EXPECT_FALSE(banned[0].by_address);
    EXPECT_EQ(banned[0].reason, "wrecks");
    EXPECT_TRUE(banned[1].by_address);
    EXPECT_TRUE(log.contains("[car 3] banned driver 'Rammer' from 10.0.0.3:50003 refused (wrecks)"));
    EXPECT_TRUE(log.contains("[car 4] banned address '10.0.0.4' from 10.0.0.4:50004 refused"));

    // Handling the hello marks the link dead; the line about the departure is logged in this
    // separate step, from the leave reason.
    race.car_leaving(by_name, event::LeaveReason::Banned);
    EXPECT_TRUE(log.contains("[car 3] dropped: on the ban list"));
}

}  // namespace
