// Small files that hold a secret (the web server's admin token): written so
// that only the owner can read them, and read back with a size limit. The
// operator's other small files (--config, --bans) are read the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Creates or replaces `path` with `content`, readable and writable by the
// owner only (mode 0600 on POSIX; on Windows an access list that grants the
// owner alone). A file already at the path is removed first, so a link or
// a looser mode left there is never written through. False with `error` set
// on failure.
bool write_private_file(const std::string& path, std::string_view content, std::string& error);

// The whole file when it holds at most `limit` bytes; nothing (with `error`)
// when it cannot be read, is longer, or is no regular file (a folder, a FIFO,
// a device such as /dev/zero: never waited on, never read without end).
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit, std::string& error);

// True when others than the owner may read the file (POSIX group or other
// bits); always false on Windows, whose access lists are not checked here.
bool readable_by_others(const std::string& path);

// `n` bytes from the system's random source, as 2n lowercase hex digits.
std::string random_hex(std::size_t n);
