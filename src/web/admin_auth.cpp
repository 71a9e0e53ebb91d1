/*
 * Loads or creates the admin token and judges what requests present against it. A request's header
 * value goes through bearer_token, the result is compared by token_matches, and a wrong one is
 * charged to WrongTokenLimit. Loading and making report failure the same way: error is set and
 * token stays empty, which token_matches accepts from nobody.
 */
#include "web/admin_auth.h"

#include <algorithm>

#include "platform/private_file.h"

namespace {

bool valid_token(std::string_view t) {
    if (t.size() < min_token_length || t.size() > max_token_length) return false;
    return std::all_of(t.begin(), t.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

AdminToken load_admin_token(const std::string& file) {
    AdminToken out;
    out.path = file;
    std::string error;
    const auto content = read_small_file(file, 4096, error);
    if (!content) {
        out.error = "cannot read admin token file '" + file + "': " + error;
        return out;
    }
    // With no newline, find gives npos and substr keeps the whole content. Only trailing blanks
    // are trimmed below, so a leading space makes valid_token fail.
    std::string token = content->substr(0, content->find('\n'));
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) token.pop_back();
    if (!valid_token(token)) {
        out.error = "admin token file '" + file + "': the token must be " + std::to_string(min_token_length) + " to " +
                    std::to_string(max_token_length) + " visible characters on the first line";
        if (token.size() < min_token_length)
            out.error += " (it has " + std::to_string(token.size()) +
                         "; a shorter one could be guessed: 32 hex digits are 128 bits)";
        return out;
    }
    // A warning does not stop loading: the token is still returned.
    if (readable_by_others(file)) out.warning = "admin token file '" + file + "' is readable by others than its owner";
    out.token = std::move(token);
    return out;
}

AdminToken make_admin_token(const std::string& default_path) {
    AdminToken out;
    out.path = default_path;
    out.written = true;
    out.token = random_hex(24);
    std::string error;
    if (!write_private_file(default_path, out.token + "\n", error)) {
        // A token that could not be stored is dropped, as the operator would have no file to read
        // it from.
        out.token.clear();
        out.error = "cannot write admin token file '" + default_path + "': " + error +
                    " (start in a writable folder, or give --admin-token-file)";
    }
    return out;
}

bool token_matches(std::string_view given, std::string_view expected) {
    // Every byte of the expected token is looked at whatever the given one
    // holds; a length mismatch is folded in at the end.
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Past the end of the given token a zero stands in, so the loop runs expected.size() times
        // whatever arrives. The length flag still matters: a longer token that begins with the
        // expected one differs nowhere else.
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0 && !expected.empty();
}

// The scheme is matched without regard to case, so "BEARER  abc " gives "abc". The result is a
// view into the caller's value and must not outlive it.
std::optional<std::string_view> bearer_token(std::string_view value) {
    constexpr std::string_view scheme = "bearer ";
    if (value.size() <= scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = value[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != scheme[i]) return std::nullopt;
    }
    value.remove_prefix(scheme.size());
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return value;
}

bool WrongTokenLimit::take(std::int64_t now_ms) {
    const std::int64_t due = std::max(due_ms_, now_ms);
    // Each accepted token moves due_ms_ on by 1000 ms. Ten at one instant find it 0 to 9000 ms
    // ahead and pass; the eleventh finds 10000, over 9 * 1000, and is refused without moving it.
    if (due - now_ms > (burst - 1) * interval_ms) {
        ++refused_;
        return false;
    }
    due_ms_ = due + interval_ms;
    return true;
}

std::int64_t WrongTokenLimit::wait_ms(std::int64_t now_ms) const {
    return std::max<std::int64_t>(0, due_ms_ - now_ms - (burst - 1) * interval_ms);
}
