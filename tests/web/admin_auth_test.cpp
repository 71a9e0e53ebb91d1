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
            ASSERT_TRUE(t.has_value()) << c.header;
            EXPECT_EQ(*t, c.token);
        }
    }
}

struct TempDir {
    TempDir() {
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
    EXPECT_NE(make_admin_token(dir.file("second")).token, made.token);
#if !defined(_WIN32)
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the old file's mode is not kept
#endif
    const AdminToken read = load_admin_token(path);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.token, made.token);
    EXPECT_EQ(read.warning, "");
}

TEST(AdminToken, FileRules) {
    TempDir dir;
    struct Case {
        const char* content;
        const char* token;  // nullptr: refused
    };
    const Case cases[] = {
        {"0123456789abcdef\n", "0123456789abcdef"},
        {"0123456789abcdef\r\nsecond line\n", "0123456789abcdef"},
        {"0123456789abcdef  ", "0123456789abcdef"},
        {"0123456789abcde\n", nullptr},  // 15 characters
        {"0123456789 abcdef\n", nullptr},
        {"\n0123456789abcdef\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("t");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.content;
        }
        const AdminToken t = load_admin_token(path);
        if (c.token == nullptr) {
            EXPECT_NE(t.error, "") << c.content;
            EXPECT_EQ(t.token, "");
            if (*c.content != 0) {
                EXPECT_EQ(t.error.find(c.content), std::string::npos) << "a bad token is never echoed";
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
        out << "0123456789abcdef\n";
    }
    ::chmod(loose.c_str(), 0644);
    EXPECT_NE(load_admin_token(loose).warning.find("readable by others"), std::string::npos);
#endif
}

TEST(WrongTokenThrottle, AFewFreeThenDoublingBlocksUpToAMinute) {
    WrongTokenThrottle t;
    std::int64_t now = 1000;
    for (int i = 0; i < WrongTokenThrottle::free_failures; ++i) {
        t.failed("10.0.0.1", now);
        EXPECT_EQ(t.wait_ms("10.0.0.1", now), 0);
    }
    std::int64_t expected = 1000;
    for (int i = 0; i < 10; ++i) {
        t.failed("10.0.0.1", now);
        EXPECT_EQ(t.wait_ms("10.0.0.1", now), std::min<std::int64_t>(expected, 60000)) << i;
        now += t.wait_ms("10.0.0.1", now);
        EXPECT_EQ(t.wait_ms("10.0.0.1", now), 0);
        expected *= 2;
    }
    EXPECT_EQ(t.wait_ms("10.0.0.2", now), 0);  // per address
    t.succeeded("10.0.0.1");
    EXPECT_EQ(t.size(), 0u);
}

TEST(WrongTokenThrottle, MemoryIsBoundedAndTheLongestIdleMakesRoom) {
    WrongTokenThrottle t(4);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 5; ++k) t.failed("a" + std::to_string(i), 1000 * i);
    for (int i = 0; i < 1000; ++i) t.failed("flood" + std::to_string(i), 100000 + i);
    EXPECT_EQ(t.size(), 4u);
    EXPECT_EQ(t.failed("flood999", 101000), 2);  // the newest is kept with its count
    EXPECT_EQ(t.size(), 4u);
}

}  // namespace
