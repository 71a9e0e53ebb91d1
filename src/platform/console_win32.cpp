#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <streambuf>

#include "platform/console.h"

namespace console {

namespace {

DWORD g_saved_mode = 0;

void restore_mode() { ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), g_saved_mode); }

// Reads standard input straight from its handle, a console or a pipe alike.
// The C runtime's stdin would hold its stream lock while it waits for a line,
// and the runtime's exit takes every stream lock to flush, so `quit` would
// hang for as long as the reader waits. Line ends come as CR LF from a
// console; the CRs are dropped.
class HandleReader : public std::streambuf {
protected:
    int_type underflow() override {
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer_, sizeof buffer_, &got, nullptr) || got == 0)
                return traits_type::eof();
            char* end = std::remove(buffer_, buffer_ + got, '\r');
            if (end != buffer_) {
                setg(buffer_, buffer_, end);
                return traits_type::to_int_type(*gptr());
            }
        }
    }

private:
    char buffer_[1024];
};

}  // namespace

void prepare() {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || in == nullptr || !::GetConsoleMode(in, &mode)) return;  // not a console
    // The flag only takes effect together with ENABLE_EXTENDED_FLAGS.
    if (::SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS)) {
        g_saved_mode = mode | ENABLE_EXTENDED_FLAGS;
        std::atexit(restore_mode);
    }
}

std::istream& input() {
    // Never destroyed: the reader thread may still be inside it at exit.
    static std::istream* const stream = new std::istream(new HandleReader);
    return *stream;
}

}  // namespace console
