/*
 * Pins down how an admin token is compared, taken from a header, made, and loaded from a file, and
 * how wrong attempts are rationed. Making and loading are tested as a pair: what one writes, the
 * other must read back. Both report failure as text in `error`, where empty means success. Files
 * live in a temporary folder of each test's own, and permission bits are checked on POSIX systems
 * only. The limiter is handed its clock as a number, so its test never waits.
 */
#include "web/admin_auth.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

TEST(AdminToken, ComparedWholeWithAnyLengthOrContent) {
    const std::string token = "0123456789abcdef0123";
    struct Case {
        std::string given;
        bool matches;
    };
    const Case cases[] = {
        {token, true},
        {"", false},
        {token.substr(0, token.size() - 1), false},  // a prefix
        {token + "x", false},                        // longer
        {"1123456789abcdef0123", false},             // first byte
        {"0123456789abcdef0124", false},             // last byte
        {std::string(token.size(), '\0'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(token_matches(c.given, token), c.matches) << c.given;
    EXPECT_FALSE(token_matches("", ""));  // no token configured never lets anyone in
}

// The scheme matches in any letter case and spaces around the token are dropped, but a space must
// separate the two, and a scheme with nothing after it yields no token.
TEST(AdminToken, BearerHeaderForms) {
    struct Case {
        const char* header;
        const char* token;  // nullptr: refused
    };
    const Case cases[] = {
        {"Bearer abc", "abc"},  {"bearer abc", "abc"},  {"BEARER  abc ", "abc"},
        {"Bearer", nullptr},    {"Bearer ", nullptr},   {"Bearer    ", nullptr},
        {"Basic abc", nullptr}, {"Bearerabc", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto t = bearer_token(c.header);
        if (c.token == nullptr) {
            EXPECT_FALSE(t.has_value()) << c.header;
        } else {
            // ASSERT rather than EXPECT: dereferencing an empty optional on the next line would be
            // undefined.
            ASSERT_TRUE(t.has_value()) << c.header;
            EXPECT_EQ(*t, c.token);
        }
    }
}

struct TempDir {
    TempDir() {
        // The random suffix keeps test processes running at the same time out of each other's
        // folders, which the destructor deletes whole.
        path = std::filesystem::temp_directory_path() / ("ovalhub-token-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
    std::filesystem::path path;
};

TEST(AdminToken, MadeAtStartIntoAFileOnlyTheOwnerReadsAndReadBack) {
    TempDir dir;
    const std::string path = dir.file("admin.token");
    {
        // The inner scope closes the stream, so the old content is on disk before the token is
        // made over it.
        std::ofstream old(path);
        old << "an older token someone could read\n";
    }
#if !defined(_WIN32)
    ::chmod(path.c_str(), 0644);
#endif
    const AdminToken made = make_admin_token(path);
    ASSERT_EQ(made.error, "");
    EXPECT_TRUE(made.written);
    EXPECT_EQ(made.token.size(), 48u);
    // Two calls must not give the same token, so it cannot be a constant.
    EXPECT_NE(make_admin_token(dir.file("second")).token, made.token);
#if !defined(_WIN32)
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the old file's mode is not kept
#endif
    const AdminToken read = load_admin_token(path);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.token, made.token);
    // A file just made must pass the loader's own permission check, so no warning appears.
    EXPECT_EQ(read.warning, "");
}

TEST(AdminToken, FileRules) {
    TempDir dir;
    struct Case {
        const char* content;
        const char* token;  // nullptr: refused
    };
    // 32 characters are the least: 128 bits as hex digits.
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
        {"0123456789abcdef0123456789abcdef\r\nsecond line\n", "0123456789abcdef0123456789abcdef"},
        {"0123456789abcdef0123456789abcdef  ", "0123456789abcdef0123456789abcdef"},
        {"0123456789abcdef0123456789abcde\n", nullptr},  // 31 characters
        {"0123456789abcdef\n", nullptr},                 // 64 bits, accepted once
        {"0123456789abcdef 0123456789abcdef\n", nullptr},
        {"\n0123456789abcdef0123456789abcdef\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("t");
        {
            // Binary mode keeps the line ends exactly as listed, on Windows too; truncation
            // matters because every case reuses the same file name.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.content;
        }
        const AdminToken t = load_admin_token(path);
        if (c.token == nullptr) {
            EXPECT_NE(t.error, "") << c.content;
            EXPECT_EQ(t.token, "");
            // Searching for an empty string succeeds at position 0, so the empty file has to be
            // left out of this check.
            if (*c.content != 0) {
                EXPECT_EQ(t.error.find(c.content), std::string::npos) << "a bad token is never echoed";
            }
            // The size includes the line end: the 16-character token counts 17 and must be told
            // about the 128 bits, while 31 characters plus the newline make 32 and need only be
            // refused.
            if (std::string(c.content).size() < 32) {
                EXPECT_NE(t.error.find("128 bits"), std::string::npos) << t.error;
            }
        } else {
            EXPECT_EQ(t.token, c.token);
        }
    }
    EXPECT_NE(load_admin_token(dir.file("missing")).error.find("cannot read admin token file"), std::string::npos);
#if !defined(_WIN32)
    const std::string loose = dir.file("loose");
    {
        std::ofstream out(loose);
        out << "0123456789abcdef0123456789abcdef\n";
    }
    ::chmod(loose.c_str(), 0644);
    EXPECT_NE(load_admin_token(loose).warning.find("readable by others"), std::string::npos);
#endif
}

// The made token is long enough to be accepted from a file.
TEST(AdminToken, AMadeTokenHasAtLeast128Bits) {
    TempDir dir;
    const AdminToken made = make_admin_token(dir.file("made"));
    // Ties the maker to the loader's minimum: raising the limit without lengthening made tokens
    // fails here.
    EXPECT_GE(made.token.size(), min_token_length);
    EXPECT_EQ(load_admin_token(dir.file("made")).error, "");
}

// A burst, then one a second, for every address together; time restores it.
TEST(WrongTokenLimit, ABurstThenOneASecond) {
    WrongTokenLimit limit;
    std::int64_t now = 5000;
    for (int i = 0; i < WrongTokenLimit::burst; ++i) EXPECT_TRUE(limit.take(now)) << i;
    EXPECT_FALSE(limit.take(now));
    EXPECT_FALSE(limit.take(now + 500));
    // Asked for the time of the first refusal, the wait is still a full 1000 ms although another
    // attempt was refused at +500, so refusals do not push the next permit back.
    EXPECT_EQ(limit.wait_ms(now), 1000);
    EXPECT_TRUE(limit.take(now + 1000));
    EXPECT_FALSE(limit.take(now + 1000));
    // Refused so far: at +0, at +500, and the second attempt at +1000, which found the single new
    // permit already used. Reading the count resets it, hence 0 on the next line.
    EXPECT_EQ(limit.take_refused(), 3);
    EXPECT_EQ(limit.take_refused(), 0);
    // The last permit was used at +1000, so one interval per permit from there refills exactly a
    // whole burst.
    now += 1000 + WrongTokenLimit::burst * WrongTokenLimit::interval_ms;  // quiet: the whole burst again
    EXPECT_EQ(limit.wait_ms(now), 0);
    for (int i = 0; i < WrongTokenLimit::burst; ++i) EXPECT_TRUE(limit.take(now)) << i;
    EXPECT_FALSE(limit.take(now));
}

}  // namespace
