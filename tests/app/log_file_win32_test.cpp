// The log file that --log opens on Windows: text mode, so every line ends in
// CR LF as Windows' editors expect.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/command_line.h"

namespace {

TEST(WindowsLogFile, IsWrittenInTextModeWithCarriageReturnLineFeeds) {
    CommandLineRecords records;
    const auto path = std::filesystem::temp_directory_path() /
                      ("ovalhub-text-mode-" + std::to_string(::GetCurrentProcessId()) + ".log");
    std::filesystem::remove(path);
    testing::internal::CaptureStdout();
    records.parse({"--log", path.string()});
    records.logger.file = records.options.log_file;
    records.logger.print(0, "first");
    records.logger.print(0, "second");
    records.logger.file = nullptr;
    records.reset();  // closes the file
    testing::internal::GetCapturedStdout();

    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    EXPECT_EQ(bytes, "first\r\nsecond\r\n");
    std::filesystem::remove(path);
}

}  // namespace
