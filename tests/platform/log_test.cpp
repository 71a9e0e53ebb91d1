/*
 * Checks which lines a Logger lets through, where it cuts them, and how hex_dump lays out bytes.
 * Most logger tests attach a LogCapture and compare the lines it collected; one leaves the default
 * writer in place and compares stdout with a file. The dump tests build on a fixed row width: a
 * full row is 74 characters, 75 with its line feed, and the expected sizes and positions follow
 * from that.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/log.h"
#include "support/log_capture.h"

namespace {

TEST(LogPrint, LevelsAgainstVerbosity) {
    struct Row {
        int verbosity;
        std::vector<int> written;
    };
    // A level is written when it is not above the verbosity, so -1 silences even level 0.
    const std::vector<Row> rows = {{1, {0, 1}}, {-1, {}}, {0, {0}}, {4, {0, 1, 2, 3, 4}}, {2, {0, 1, 2}}};
    for (const Row& r : rows) {
        Logger logger;
        LogCapture log(logger);
        logger.verbosity = r.verbosity;
        for (int level = 0; level <= 4; ++level) logger.print(level, "level %d", level);
        std::vector<std::string> expected;
        for (int level : r.written) expected.push_back("level " + std::to_string(level));
        EXPECT_EQ(log.lines, expected) << "verbosity " << r.verbosity;
    }
}

TEST(LogPrint, LongLineIsCutAfter2047Characters) {
    Logger logger;
    LogCapture log(logger);
    std::string long_text(3000, 'x');
    // Index 2046 is the last character kept, so finding the 'y' at the end shows that the line's
    // beginning survives, uncut and unshifted.
    long_text[2046] = 'y';
    logger.print(0, "%s", long_text.c_str());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].size(), 2047u);
    EXPECT_EQ(log.lines[0].back(), 'y');
}

TEST(LogPrint, DefaultWriterSendsTheSameLinesToStdoutAndFile) {
    Logger logger;
    auto path = std::filesystem::temp_directory_path() / ("ovalhub-log-" + std::to_string(::getpid()) + ".log");
    // The file is opened for appending, so a leftover under the same process id would add its
    // lines to the comparison.
    std::filesystem::remove(path);
    std::FILE* file = std::fopen(path.string().c_str(), "a");
    ASSERT_NE(file, nullptr);
    logger.file = file;
    testing::internal::CaptureStdout();
    logger.print(0, "first %s", "line");
    logger.print(2, "not written");
    logger.print(1, "[car %d] second", 7);
    // Flushed at once: the file holds the lines before anything is closed.
    std::ifstream in(path);
    std::string file_text((std::istreambuf_iterator<char>(in)), {});
    in.close();  // an open file cannot be removed on Windows
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "first line\n[car 7] second\n");
    EXPECT_EQ(file_text, out);
    // Detached before fclose, so the logger never holds a closed file.
    logger.file = nullptr;
    std::fclose(file);
    std::filesystem::remove(path);
}

// `hex` carries a space after each byte, and short rows are padded by three spaces per absent byte
// to keep the text column in place: 4 + 4 + 1 + 48 + 1 + 16 = 74.
std::string row(const std::string& offset, const std::string& hex, const std::string& text) {
    return "    " + offset + " " + hex + " " + text;
}

TEST(HexDump, Rows) {
    EXPECT_EQ(hex_dump(nullptr, 0), "");

    const std::uint8_t three[] = {0x41, 0x00, 0x7f};
    EXPECT_EQ(hex_dump(three, 3), row("0000", "41 00 7f " + std::string(13 * 3, ' '), "A.."));

    std::vector<std::uint8_t> bytes(17);
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<std::uint8_t>(0x30 + i);
    std::string sixteen = hex_dump(bytes.data(), 16);
    EXPECT_EQ(sixteen.size(), 74u);
    EXPECT_EQ(sixteen, row("0000", "30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f ", "0123456789:;<=>?"));

    std::string seventeen = hex_dump(bytes.data(), 17);
    EXPECT_EQ(seventeen, sixteen + "\n" + row("0010", "40 " + std::string(15 * 3, ' '), "@"));
}

TEST(HexDump, OnlyTheFirst4096BytesAreRendered) {
    std::vector<std::uint8_t> bytes(5000, 0xff);
    std::string dump = hex_dump(bytes.data(), bytes.size());
    // 4096 bytes make 256 rows; the last has no line feed, hence the -1. Its offset is 255 * 16 =
    // 4080, or 0ff0.
    EXPECT_EQ(dump.size(), 256u * 75 - 1);
    EXPECT_EQ(dump.substr(dump.rfind('\n') + 1, 8), "    0ff0");
    EXPECT_EQ(dump.back(), '.');
}

TEST(HexDump, LoggedDumpIsCutLikeAnyLine) {
    Logger logger;
    LogCapture log(logger);
    std::vector<std::uint8_t> bytes(1000, 0x20);
    logger.print(0, "%s", hex_dump(bytes.data(), bytes.size()).c_str());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].size(), 2047u);
    // 27 whole rows take 2025 characters, leaving 22 of the next, whose offset is 27 * 16 = 432,
    // or 01b0.
    EXPECT_EQ(log.lines[0].substr(27 * 75, 8), "    01b0");  // start of the 28th row
}

}  // namespace
