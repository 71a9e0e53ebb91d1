// The admin token's rules: where it comes from, how a request's token is
// compared, and how repeated wrong tokens from one address are slowed down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// A token is 32 to 256 visible ASCII characters (no spaces): 32 hex digits
// are 128 bits, too many to guess at any rate the server answers.
constexpr std::size_t min_token_length = 32;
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

// Wrong tokens from every address together, so that neither one address nor
// many take more than their share: a burst of `burst`, then one a second.
// Within the limit a wrong token is answered 401 and logged; beyond it 429,
// counted and logged as a number. The right token is never held back: it is
// compared first, and the limit only counts the wrong ones. With a token of
// 128 bits or more, a guess that comes once a second never succeeds. Times
// are the caller's monotonic milliseconds.
class WrongTokenLimit {
public:
    static constexpr int burst = 10;
    static constexpr std::int64_t interval_ms = 1000;

    // One wrong token at `now_ms`; true when it is within the limit.
    bool take(std::int64_t now_ms);
    // Milliseconds until a wrong token is within the limit again (0: now).
    std::int64_t wait_ms(std::int64_t now_ms) const;
    // Wrong tokens refused over the limit since the last call; starts again from 0.
    std::int64_t take_refused() { return std::exchange(refused_, 0); }

private:
    std::int64_t due_ms_ = 0;  // when the bucket is full again
    std::int64_t refused_ = 0;
};
