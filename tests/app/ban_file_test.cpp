// The ban list's file: what a run bans, the next run reads back; a damaged
// file is read as far as it is good, with a line for each line skipped.
#include "app/ban_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace {

// Checks that a list filled through keep_bans_in carries its entries, its log lines and its save
// errors as the host relies on them. Each test makes a BanFolder, points a BanList at the file
// inside it, then looks at the entries, the lines LogCapture collected and the result of save.
// keep_bans_in comes before save in each test, and save is handed the list it writes.
struct BanFolder {
    BanFolder() {
        dir = scratch_dir("ovalhub-bans-");
        // Leftovers go first: an old bans.txt would break the test that starts without a file.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = dir / "bans.txt";
    }
    ~BanFolder() { std::filesystem::remove_all(dir); }
    std::string text() const {
        // A file that cannot be opened gives an empty string, the same as an empty file.
        std::ifstream in(file);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::filesystem::path dir;
    std::filesystem::path file;
};

TEST(BanFile, WhatOneRunBansTheNextReadsBack) {
    BanFolder folder;
    Logger logger;
    LogCapture log(logger);
    {
        BanList first;
        ASSERT_TRUE(keep_bans_in(first, folder.file.string(), logger));  // no file yet: an empty list
        EXPECT_TRUE(first.entries().empty());
        EXPECT_FALSE(std::filesystem::exists(folder.file));
        // For add and save alike, nullopt means success.
        ASSERT_EQ(first.add("Rammer", "wrecks"), std::nullopt);
        ASSERT_EQ(first.add("10.1.1.1", ""), std::nullopt);
        EXPECT_EQ(first.save(first), std::nullopt);
        EXPECT_EQ(first.where, std::filesystem::absolute(folder.file).string());
    }
    EXPECT_FALSE(std::filesystem::exists(folder.dir / "bans.txt.tmp"));
    BanList second;
    ASSERT_TRUE(keep_bans_in(second, folder.file.string(), logger));
    ASSERT_EQ(second.entries().size(), 2u);
    // The name matches whatever its case, and the address matches whatever port follows it.
    EXPECT_NE(second.match("rammer", "1.2.3.4:5"), nullptr);
    EXPECT_NE(second.match("x", "10.1.1.1:5"), nullptr);
    // One capture spans both runs, so this single line also shows that loading without a file and
    // saving logged nothing.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"ban list: 2 entries from " + second.where}));
}

TEST(BanFile, DamagedLinesAreSkippedWithALineEachUpToALimit) {
    BanFolder folder;
    std::string text = "name\tGood\t\n";
    for (int i = 0; i < 12; ++i) text += "garbage\n";
    std::ofstream(folder.file) << text;
    Logger logger;
    LogCapture log(logger);
    BanList bans;
    ASSERT_TRUE(keep_bans_in(bans, folder.file.string(), logger));
    EXPECT_EQ(bans.entries().size(), 1u);
    const std::string where = std::filesystem::absolute(folder.file).string();
    ASSERT_EQ(log.lines.size(), 12u);
    EXPECT_EQ(log.lines[0], "ban list " + where + ": line 2: expected a kind, a tab and a name or address - skipped");
    EXPECT_EQ(log.lines[10], "ban list " + where + ": 2 more damaged lines skipped");
    // Saving writes the good entries only.
    EXPECT_EQ(bans.save(bans), std::nullopt);
    EXPECT_EQ(parse_ban_file(folder.text()).skipped.size(), 0u);
}

TEST(BanFile, AFileTooLongOrUnwritableIsAnError) {
    BanFolder folder;
    // One byte over the limit is enough to be refused.
    std::ofstream(folder.file) << std::string(BanList::max_file_bytes + 1, '#');
    Logger logger;
    LogCapture log(logger);
    BanList bans;
    EXPECT_FALSE(keep_bans_in(bans, folder.file.string(), logger));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("cannot read ban list"), std::string::npos);

    // A folder that is not there: the change holds for the run, the save says why.
    BanList elsewhere;
    // Loading succeeds because a missing file counts as an empty list, even when its folder is
    // missing too.
    ASSERT_TRUE(keep_bans_in(elsewhere, (folder.dir / "no-such-folder" / "bans.txt").string(), logger));
    ASSERT_EQ(elsewhere.add("x", ""), std::nullopt);
    EXPECT_NE(elsewhere.save(elsewhere), std::nullopt);
}

}  // namespace
