// The Windows console reader: standard input read from its handle, here a
// pipe put in its place, with the CR LF line ends of a console.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/command_queue.h"
#include "platform/console.h"

namespace {

TEST(WindowsConsole, LinesFromTheStandardInputHandleWithoutTheirCarriageReturns) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    const HANDLE saved = ::GetStdHandle(STD_INPUT_HANDLE);
    ASSERT_TRUE(::SetStdHandle(STD_INPUT_HANDLE, read_end));
    console::prepare();  // not a console: nothing to switch, and reading still works

    const std::string typed = "track OVAL\r\n\r\nraw 1004 0a 0b\r\nlast line without end";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(write_end, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr));
    ::CloseHandle(write_end);  // end of input ends the reader

    CommandQueue queue;
    read_lines(console::input(), queue);
    ::SetStdHandle(STD_INPUT_HANDLE, saved);
    ::CloseHandle(read_end);

    std::vector<std::string> lines;
    for (auto& command : queue.take_all()) lines.push_back(command.line);
    EXPECT_EQ(lines, (std::vector<std::string>{"track OVAL", "", "raw 1004 0a 0b", "last line without end"}));
}

}  // namespace
