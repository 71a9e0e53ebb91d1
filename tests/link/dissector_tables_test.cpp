// The Wireshark dissector (tools/wireshark/ovalhub.lua) restates the link's
// facts in Lua. These tests read its tables and hold every entry to the
// protocol layer, so a change on either side that the other misses fails here
// with the entry that differs.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/arq.h"
#include "link/frame.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"

namespace {

// The value is kept as written and compared as text, so 7 and 07 differ. The flag keeps the string
// "7" apart from the number 7.
struct LuaValue {
    std::string text;  // a string's contents, or a number as written
    bool quoted = false;
};
using LuaTable = std::map<std::string, LuaValue>;  // key: a name, or a number in brackets as written

// A file that cannot be opened gives an empty string and no error here; the fixture's SetUp turns
// that into a failure.
std::string dissector_source() {
    std::ifstream in(std::string(OVALHUB_SOURCE_DIR) + "/tools/wireshark/ovalhub.lua");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blank text returns early, as the length below cannot be worked out from npos. For "  a b " the
// first kept character is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters remain and the inner
// space survives.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The digits must begin at index 1 after a minus sign, else at 0. Requiring more text than that
// rejects an empty string and a lone "-". Hexadecimal and fractions fail as well, so the Lua
// tables must write plain decimal.
bool integer_text(const std::string& text) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// The casts are needed because std::isalpha and std::isalnum are undefined for the negative values
// a plain char may hold.
bool name_text(const std::string& text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// One entry `[number] = value` or `name = value`, the value a number or a
// double-quoted string; nothing when it is anything else.
std::optional<std::pair<std::string, LuaValue>> parse_entry(const std::string& entry) {
    // Splitting at the first equals sign leaves any later one to the value, so a string may
    // contain it.
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) return std::nullopt;
    std::string key = trimmed(entry.substr(0, equals));
    const std::string value = trimmed(entry.substr(equals + 1));
    // Brackets come off the key, so [1] is stored as "1". That cannot clash with a name, since a
    // name starts with neither a digit nor a minus sign. Spaces inside the brackets are not
    // trimmed and make the entry unreadable.
    if (key.size() > 2 && key.front() == '[' && key.back() == ']') {
        key = key.substr(1, key.size() - 2);
        if (!integer_text(key)) return std::nullopt;
    } else if (!name_text(key)) {
        return std::nullopt;
    }
    // The next quote after the opening one must be the last character, so joined strings such as
    // "a" .. "b" and strings with an escaped quote are refused and not misread. The size check
    // keeps a lone quote from serving as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"' && value.find('"', 1) == value.size() - 1)
        return std::pair{key, LuaValue{value.substr(1, value.size() - 2), true}};
    if (integer_text(value)) return std::pair{key, LuaValue{value, false}};
    return std::nullopt;
}

// The flat table `local <name> = {...}`: entries `[number] = value` or
// `name = value`, each value a number or a double-quoted string. Anything
// else in it is reported as a failure, so the tables stay easy to read.
LuaTable read_table(const std::string& source, const std::string& name) {
    LuaTable table;
    // The opening must match to the letter, single spaces included. A table written in another way
    // counts as absent, which is reported and yields an empty table.
    const std::string opening = "local " + name + " = {";
    const std::size_t start = source.find(opening);
    if (start == std::string::npos) {
        ADD_FAILURE() << "the dissector has no table " << name;
        return table;
    }
    // Split at commas outside strings up to the closing brace, dropping comments.
    std::vector<std::string> entries(1);
    // Inside a string, commas, braces and double dashes are ordinary text, so this flag is tested
    // before any of them. A backslash has no special meaning here: the next quote ends the string.
    bool in_string = false;
    for (std::size_t i = start + opening.size(); i < source.size(); ++i) {
        const char c = source[i];
        if (in_string) {
            entries.back() += c;
            if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            entries.back() += c;
        } else if (c == '-' && source.compare(i, 2, "--") == 0) {
            i = source.find('\n', i);
        } else if (c == '{') {
            // Returning at once leaves the entries gathered so far unused, so this function
            // reports a nested table once and gives back an empty one.
            ADD_FAILURE() << "table " << name << " is nested";
            return table;
        } else if (c == '}') {
            break;
        } else if (c == ',') {
            // A comma after the last entry opens one more that stays blank, and the loop below
            // passes over blank entries.
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    // Parsed by hand: GCC 12 warns inside std::regex at -O2 with the sanitizers.
    for (const std::string& e : entries) {
        std::optional<std::pair<std::string, LuaValue>> parsed = parse_entry(e);
        if (parsed) {
            // When the key exists already, emplace keeps the first value and says so, where a
            // plain assignment would hide the repeat.
            if (!table.emplace(parsed->first, parsed->second).second)
                ADD_FAILURE() << name << "[" << parsed->first << "] is given twice";
        } else if (e.find_first_not_of(" \t\r\n") != std::string::npos) {
            // The bad entry is left out and reading goes on, so one run can show several of them.
            ADD_FAILURE() << "table " << name << " has an entry that is not a key and a number or string: " << e;
        }
    }
    return table;
}

// Every key of `lua` must be expected and every expected key present, with the same value.
void expect_same(const std::string& name, const LuaTable& lua, const std::map<std::string, LuaValue>& expected) {
    // This pass finds missing and differing keys, the second one those that only Lua has. The
    // failures are not fatal, so one run lists all the differences.
    for (const auto& [key, want] : expected) {
        const auto it = lua.find(key);
        if (it == lua.end()) {
            ADD_FAILURE() << name << "[" << key << "] is missing; the protocol has " << want.text;
        } else if (it->second.text != want.text || it->second.quoted != want.quoted) {
            ADD_FAILURE() << name << "[" << key << "] is " << it->second.text << ", the protocol has " << want.text;
        }
    }
    for (const auto& [key, value] : lua) {
        if (!expected.contains(key))
            ADD_FAILURE() << name << "[" << key << "] = " << value.text << " is not in the protocol";
    }
}

LuaValue number(std::uint64_t n) { return {std::to_string(n), false}; }

class DissectorTables : public ::testing::Test {
protected:
    const std::string source = dissector_source();
    // A fatal failure in SetUp keeps the test body from running, so an unreadable file gives one
    // clear message and not a list of missing tables.
    void SetUp() override { ASSERT_FALSE(source.empty()) << "cannot read tools/wireshark/ovalhub.lua"; }
};

TEST_F(DissectorTables, PacketTypesAndLengths) {
    std::map<std::string, LuaValue> lengths;
    std::set<std::string> types;
    // A length of 0 marks a value that is no packet type. The counter is wider than a byte because
    // a std::uint8_t could never reach 256 and end the loop.
    for (unsigned type = 0; type < 256; ++type) {
        const std::size_t length = packet_length(static_cast<std::uint8_t>(type));
        if (length == 0) continue;
        lengths[std::to_string(type)] = number(length);
        types.insert(std::to_string(type));
    }
    expect_same("packet_lengths", read_table(source, "packet_lengths"), lengths);

    // Only the keys are held to the protocol; the wording of the names is left to the dissector.
    std::set<std::string> named;
    for (const auto& [key, value] : read_table(source, "packet_names")) named.insert(key);
    EXPECT_EQ(named, types) << "packet_names must name exactly the packet types";
}

TEST_F(DissectorTables, MessageIdsAndNames) {
    // The catalogue is every id message_name knows; it lies well below this bound.
    std::map<std::string, LuaValue> names;
    // An id at or above the bound would be left out of the expected names, and its Lua entry then
    // reported as not in the protocol, so the bound has to stay above the catalogue.
    for (std::uint32_t id = 0; id < 100000; ++id) {
        const std::string name = message_name(id);
        if (name != "?") names[std::to_string(id)] = {name, true};
    }
    // Without this, an empty catalogue and an empty Lua table would agree and the test would pass
    // with nothing checked.
    ASSERT_FALSE(names.empty());
    expect_same("message_names", read_table(source, "message_names"), names);
}

TEST_F(DissectorTables, CommandCodesAndSessionNumbers) {
    const auto keys = [](const LuaTable& t) {
        std::set<std::string> k;
        for (const auto& [key, value] : t) k.insert(key);
        return k;
    };
    std::set<std::string> codes;
    // The codes are listed by hand, so a new one must be added here too. Until then a dissector
    // entry for it fails the comparison, and its absence there goes unnoticed.
    for (const CommandCode c : {GreenFlag, YellowFlag, WhiteFlag, ChequeredFlag, StartDriving, EnteringSession, PitStop,
                                WinnerMessage, SessionInit, FinishPosition}) {
        codes.insert(std::to_string(c));
    }
    EXPECT_EQ(keys(read_table(source, "command_meanings")), codes);

    std::set<std::string> sessions;
    for (const SessionNumber s : {Practice, Qualifying, Warmup, Race}) sessions.insert(std::to_string(s));
    EXPECT_EQ(keys(read_table(source, "session_names")), sessions);
}

TEST_F(DissectorTables, PacketAndMessageOffsets) {
    namespace h = header_layout;
    namespace m = masterpos_layout;
    namespace s = slavepos_layout;
    namespace b = block_layout;
    // Each key is the name the Lua table must use for the constant beside it. The comparison goes
    // both ways, so an offset added to the dissector needs a line here as well. One added only to
    // the layouts is not noticed until it is listed here.
    const std::map<std::string, LuaValue> offsets{
        {"tick", number(h::tick_at)},
        {"lat", number(h::lat_at)},
        {"null_host", number(null_layout::host_at)},
        {"slavepos_flags", number(s::flags_at)},
        {"slavepos_dlong", number(s::dlong_at)},
        {"slavepos_dlat", number(s::dlat_at)},
        {"slavepos_orient", number(s::orient_at)},
        {"slavepos_v", number(s::v_at)},
        {"slavepos_vlat", number(s::vlat_at)},
        {"slavepos_dmg", number(s::dmg_at)},
        {"slavepos_last", number(s::last_at)},
        {"masterpos_first_slot", number(m::first_slot_at)},
        {"masterpos_slot_size", number(m::slot_size)},
        {"masterpos_slot_count", number(m::slot_count)},
        {"slot_lateral", number(m::slot_lateral_at)},
        {"slot_orient", number(m::slot_orient_at)},
        {"slot_word", number(m::slot_word_at)},
        {"record_car", number(m::record_car_at)},
        {"record_code", number(m::record_code_at)},
        {"block_seq", number(b::seq_at)},
        {"block_length", number(b::length_at)},
        {"block_id", number(b::message_id_at)},
        {"block_first_data", number(b::first_data_at)},
        {"block_first_data_size", number(b::first_data_size)},
        {"block_data", number(b::data_at)},
        {"block_data_size", number(b::data_size)},
        {"ack_seq", number(ack_layout::seq_at)},
        {"ack_window", number(ack_layout::window_at)},
        {"hello_length", number(hello_layout::length)},
        {"hello_role", number(hello_layout::role_at)},
        {"hello_role_size", number(hello_layout::role_size)},
        {"hello_version", number(hello_layout::version_at)},
        {"hello_version_size", number(hello_layout::version_size)},
        {"hello_car", number(hello_layout::car_at)},
        {"hello_name", number(hello_layout::name_at)},
        {"hello_name_size", number(hello_layout::name_size)},
        {"hello_nick", number(hello_layout::nick_at)},
        {"hello_nick_size", number(hello_layout::nick_size)},
        {"tracklist_count", number(tracklist_layout::count_at)},
        {"tracklist_names", number(tracklist_layout::names_at)},
        {"tracksel_length", number(tracksel_layout::length)},
        {"tracksel_index", number(tracksel_layout::index_at)},
        {"tracksel_next_car", number(tracksel_layout::next_car_at)},
        {"tracksel_damage", number(tracksel_layout::damage_at)},
        {"tracksel_pace", number(tracksel_layout::pace_at)},
        {"tracksel_yellow", number(tracksel_layout::yellow_at)},
        {"tracksel_name", number(tracksel_layout::name_at)},
        {"tracksel_name_size", number(tracksel_layout::name_size)},
        {"tracksel_race_length", number(tracksel_layout::race_length_at)},
        {"weather_temp", number(weather_layout::temp_at)},
        {"weather_field2", number(weather_layout::field2_at)},
        {"weather_field3", number(weather_layout::field3_at)},
        {"weather_winddir", number(weather_layout::winddir_at)},
        {"weather_wind", number(weather_layout::wind_at)},
        {"weather_fields_end", number(weather_layout::fields_end)},
        {"grid_length", number(grid_layout::length)},
        {"grid_session", number(grid_layout::session_at)},
        {"grid_trackver", number(grid_layout::trackver_at)},
        {"grid_cars", number(grid_layout::cars_at)},
        {"grid_car_slots", number(grid_layout::car_slots)},
        {"grid_next_car", number(grid_layout::next_car_at)},
        {"grid_ready_max_length", number(grid_layout::ready_max_length)},
        {"command_length", number(command_layout::length)},
        {"command_code", number(command_layout::code_at)},
        {"command_param", number(command_layout::param_at)},
    };
    expect_same("L", read_table(source, "L"), offsets);
}

TEST_F(DissectorTables, SlotCodesAndLimits) {
    expect_same("slot_codes", read_table(source, "slot_codes"),
                {{"first_record", number(masterpos_layout::first_record_code)},
                 {"timing_record", number(masterpos_layout::timing_record_code)},
                 {"damage_record", number(masterpos_layout::damage_record_code)},
                 {"empty", number(masterpos_layout::empty_slot_code)}});
    // The Lua side must write each limit as a finished number, since read_table refuses an
    // expression such as 64 * 1024.
    expect_same("limits", read_table(source, "limits"),
                {{"scanner_backlog", number(max_scanner_backlog)}, {"announced_length", number(max_announced_length)}});
}

// The reader itself: a drifted or malformed table must fail, not pass empty.
TEST(DissectorTableReader, ReportsWhatItCannotRead) {
    // The first table gathers the awkward but valid cases: both kinds of key, a comment holding a
    // comma, a negative number and a comma at the end. The other two break one rule each, with y
    // being neither a number nor a string and {1} being nested.
    const std::string source =
        "local ok = {[1] = \"A\", b = 2, -- note, with a comma\n c = -3,}\n"
        "local bad = {x = y}\nlocal nested = {a = {1}}\n";
    const LuaTable ok = read_table(source, "ok");
    // A fourth entry would mean that the comma in the comment or the trailing one had split off
    // something.
    ASSERT_EQ(ok.size(), 3u);
    EXPECT_EQ(ok.at("1").text, "A");
    EXPECT_TRUE(ok.at("1").quoted);
    EXPECT_EQ(ok.at("c").text, "-3");

    for (const char* name : {"bad", "nested", "absent"}) {
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            // The reporter catches the failures raised here, so they do not fail this test. Its
            // scope ends before the count is checked, as a failing EXPECT_EQ inside it would be
            // caught as well.
            read_table(source, name);
        }
        EXPECT_EQ(failures.size(), 1) << name;
    }

    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        expect_same("t", {{"a", number(1)}, {"extra", number(5)}}, {{"a", number(2)}, {"b", number(3)}});
    }
    EXPECT_EQ(failures.size(), 3);  // a differs, b missing, extra unknown
}

}  // namespace
