// Writes that land whole or not at all. A disk that fills, a quota or a file
// size limit (ulimit -f) can stop a write part-way; a line cut there would
// have the next one glued to it once space returns. Here a short write is
// cut back to where it began, so the file holds whole lines (records) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Appends `data` to `file`, whole or not at all: the stream's own buffer is
// flushed first and `data` goes straight to the file after it; when the
// write stops short, a file that can be cut (not a pipe or a terminal) is
// truncated back to its length before the write. 0 on success, else the
// system's error number (ENOSPC, EFBIG, EIO, ...).
int append_whole(std::FILE* file, std::string_view data);

// A write past the process's file size limit fails with EFBIG instead of the
// signal that would end the process (SIGXFSZ); nothing to do on Windows.
void ignore_file_size_signal();

// A file's failed writes, for its owner's log: the first failure of a run of
// them is told at once, and when a write succeeds again, how many were lost.
class WriteFailures {
public:
    // The line to log after a write with result `error` (0: it succeeded),
    // or an empty one. `what` names the lines ("events", "log lines") and
    // `file` the file.
    std::string note(int error, const char* what, const std::string& file);
    std::int64_t lost() const { return lost_; }

private:
    std::int64_t lost_ = 0;  // in the current run of failures
    int error_ = 0;          // the first of the run's
};
