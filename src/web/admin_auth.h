// The admin token's rules: where it comes from, how a request's token is
// compared, and how repeated wrong tokens from one address are slowed down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// A token is 16 to 256 visible ASCII characters (no spaces).
constexpr std::size_t min_token_length = 16;
constexpr std::size_t max_token_length = 256;

struct AdminToken {
    std::string token;
    std::string path;      // where it was read from or written to
    bool written = false;  // made at start (else read from --admin-token-file)
    std::string warning;   // e.g. a file others may read; empty for none
    std::string error;     // non-empty: no token, the reason in one line
};

// --admin-token-file FILE: the token is the file's first line (trailing
// white space and line ends stripped). Without a file: a new random token in
// `default_path`, readable by its owner only.
AdminToken load_admin_token(const std::string& file);
AdminToken make_admin_token(const std::string& default_path);

// Compares in time that depends on the expected token's length only.
bool token_matches(std::string_view given, std::string_view expected);

// The token of an "Authorization: Bearer <token>" header value; nothing when
// the header is not of that form.
std::optional<std::string_view> bearer_token(std::string_view value);

// Per caller address: a few wrong tokens are free, then each further one
// blocks the address for twice as long as the one before (1 s up to 60 s),
// during which no token of its is even compared. At most `capacity`
// addresses are remembered; when full, the one whose block ended first makes
// room. Times are the caller's monotonic milliseconds.
class WrongTokenThrottle {
public:
    static constexpr int free_failures = 3;
    static constexpr std::int64_t max_block_ms = 60000;

    explicit WrongTokenThrottle(std::size_t capacity = 1024) : capacity_(capacity) {}

    // Milliseconds this address must still wait (0: it may try).
    std::int64_t wait_ms(const std::string& address, std::int64_t now_ms) const;
    // A wrong token from the address; returns its failures in a row.
    int failed(const std::string& address, std::int64_t now_ms);
    void succeeded(const std::string& address) { entries_.erase(address); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        int failures = 0;
        std::int64_t blocked_until = 0;
        std::int64_t last_ms = 0;
    };
    std::size_t capacity_;
    std::unordered_map<std::string, Entry> entries_;
};
