// The process's limit on open descriptors (RLIMIT_NOFILE on POSIX): every
// car, web connection and live viewer holds one, and the soft limit many
// systems start a program with (1024) is below what a full house of viewers
// needs, while the hard limit above it is the program's to take. Windows
// has no such per-process limit on sockets.
#pragma once

#include <cstdint>

struct DescriptorLimit {
    std::int64_t before = -1;  // the soft limit found; -1: no limit to speak of
    std::int64_t now = -1;     // the soft limit after
};

// Raises the soft limit to the hard one when it is below `wanted`; leaves it
// as it is otherwise or when the system refuses.
DescriptorLimit raise_descriptor_limit(std::int64_t wanted);
