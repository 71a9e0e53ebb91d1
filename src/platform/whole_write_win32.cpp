/*
 * Writes data to a stream's descriptor in chunks and, when a chunk fails, takes off what the
 * earlier ones wrote.
 */
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/whole_write.h"

int append_whole(std::FILE* file, std::string_view data) {
    if (file == nullptr) return EBADF;
    if (std::fflush(file) != 0) {
        const int error = errno != 0 ? errno : EIO;
        std::clearerr(file);
        return error;
    }
    const int fd = _fileno(file);
    // A file opened to append writes at its end; others where they stand.
    const bool cuttable = _filelengthi64(fd) >= 0 && _telli64(fd) >= 0;
    std::size_t done = 0;
    while (done < data.size()) {
        // _write takes an unsigned count but returns an int, so each chunk stays well below
        // INT_MAX.
        const std::size_t chunk = std::min<std::size_t>(data.size() - done, INT_MAX / 2);
        const int n = _write(fd, data.data() + done, static_cast<unsigned>(chunk));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A result of 0 brings no error number, so it is reported as a full disk.
        const int error = n < 0 ? errno : ENOSPC;
        if (cuttable && done > 0) {
            // The position stands after the landed bytes: at 130 with 30 done, the cut is at 100.
            const __int64 begin = _telli64(fd) - static_cast<__int64>(done);
            if (_chsize_s(fd, begin) == 0) _lseeki64(fd, begin, SEEK_SET);
        }
        return error;
    }
    return 0;
}

void ignore_file_size_signal() {}
