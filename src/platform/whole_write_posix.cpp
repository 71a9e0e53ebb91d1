#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/whole_write.h"

int append_whole(std::FILE* file, std::string_view data) {
    if (file == nullptr) return EBADF;
    if (std::fflush(file) != 0) {
        const int error = errno != 0 ? errno : EIO;
        std::clearerr(file);
        return error;
    }
    const int fd = ::fileno(file);
    // Where the write begins: the end for a file opened to append, the
    // descriptor's offset for one written from its start; none for a pipe.
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    const bool cuttable = start >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const off_t begin = cuttable && (::fcntl(fd, F_GETFL) & O_APPEND) != 0 ? st.st_size : start;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int error = n < 0 ? errno : EIO;
        if (cuttable && done > 0) {
            // What landed comes off again; the offset goes back with it for a
            // file not opened to append.
            if (::ftruncate(fd, begin) == 0) ::lseek(fd, begin, SEEK_SET);
        }
        return error;
    }
    return 0;
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }
