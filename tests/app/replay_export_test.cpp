// --export-replay: the replay page with the file's bytes in its one data
// element, as base64 the page decodes; only a replay goes in.
#include "app/replay_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "protocol/messages.h"
#include "race/replay_read.h"
#include "race/replay_write.h"
#include "support/scratch_dir.h"
#include "web/assets.h"

namespace {

using ::testing::HasSubstr;

// The exporter is checked from the inside out: first the base64 text, then its placement in a
// page, then whole exports through real files. The page tests build small pages around this empty
// element, and the encoded bytes are expected between its tags. The file tests record a session in
// memory, write it to a scratch folder, export it and compare status, printed text and page.
constexpr const char* element = R"(<script id="replay-data" type="application/octet-stream"></script>)";

// The lengths cover each remainder modulo three: one byte left over ends in two padding signs, two
// bytes in one, none in no padding. The last case has bytes above 0x7f: ff fe fd splits into the
// six-bit values 63, 63, 59, 61, giving "//79", which a sign-extended char could spoil.
TEST(ReplayExport, Base64AsTheStandardHasIt) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.out) << c.in;
}

TEST(ReplayExport, TheBytesGoIntoTheOneDataElement) {
    EXPECT_EQ(replay_page_with(std::string("<p>") + element + "</p>", "foo"),
              R"(<p><script id="replay-data" type="application/octet-stream">Zm9v</script></p>)");
    // An empty result means refusal: the element must occur exactly once, so a page with none and
    // a page with two both give nothing.
    EXPECT_EQ(replay_page_with("<p>no element</p>", "foo"), "");
    EXPECT_EQ(replay_page_with(std::string(element) + element, "foo"), "");
    // The built-in page has it, once.
    const WebAsset* page = find_asset("/replay");
    ASSERT_NE(page, nullptr);
    EXPECT_NE(replay_page_with(std::string_view(reinterpret_cast<const char*>(page->data), page->size), "x"), "");
}

struct ExportFolder : ::testing::Test {
    // The folder is emptied before each test too, so files left by an interrupted run cannot
    // affect it; dir is already set, as member initialisers run before this body.
    ExportFolder() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~ExportFolder() override { std::filesystem::remove_all(dir); }
    void write(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before an export reads it.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Runs the export; what it printed on each stream.
    int run(const std::string& from, const std::string& to, std::string& out, std::string& err) {
        std::FILE* o = std::tmpfile();
        std::FILE* e = std::tmpfile();
        const int status = export_replay((dir / from).string(), (dir / to).string(), o, e);
        const auto text = [](std::FILE* f) {
            std::string s;
            std::rewind(f);
            // c is an int so that a 0xff byte stays distinct from EOF.
            for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
            std::fclose(f);
            return s;
        };
        out = text(o);
        err = text(e);
        return status;
    }
    const std::filesystem::path dir = scratch_dir("ovalhub-export-test-");
};

// A short session as the host records it.
std::string recorded() {
    // One encoder takes all the events in time order, and the pieces are joined in that same
    // order; the positions run from t = 2 to 98.
    ReplayEncoder encoder;
    std::string file;
    file += encoder.take({0, 0, event::SessionInitialised{Race, 2, {2}, 4, "OVAL", 1000, {{2, "Ann", "A"}}}}).bytes;
    for (std::int64_t t = 2; t < 100; t += 2)
        file += encoder.take({t, 0, event::PositionTaken{2, static_cast<std::uint32_t>(t * 10), 0, 0, 0, 0}}).bytes;
    file += encoder.take({100, 0, event::SessionClosed{Race, 4, nullptr}}).bytes;
    return file;
}

TEST_F(ExportFolder, WritesOnePageWithTheReplayAndRefusesWhatIsNotOne) {
    const std::string file = recorded();
    write("s.replay", file);
    std::string out, err;
    EXPECT_EQ(run("s.replay", "s.html", out, err), 0) << err;
    EXPECT_EQ(out, "replay of session 4 (race, OVAL) written to " + (dir / "s.html").string() + "\n");
    EXPECT_EQ(err, "");
    const std::string page = read("s.html");
    EXPECT_THAT(page,
                HasSubstr(R"(<script id="replay-data" type="application/octet-stream">)" + base64(file) + "</script>"));

    // Cut inside its last block: the page holds the blocks before it, and the
    // damage is told.
    write("cut.replay", file.substr(0, file.size() - 3));
    // Damage at the end is not a failure: the status stays 0 and the warning goes to the error
    // stream.
    EXPECT_EQ(run("cut.replay", "cut.html", out, err), 0);
    EXPECT_THAT(err, HasSubstr("damaged at byte "));
    EXPECT_THAT(err, HasSubstr("; the page holds what came before\n"));
    const std::string cut = file.substr(0, file.size() - 3);
    std::string error;
    const auto read_back = read_replay(cut, error);
    ASSERT_TRUE(read_back) << error;
    // Without this check, a reader that accepted the whole cut file would make the next comparison
    // pass with nothing left out.
    ASSERT_LT(read_back->read_bytes, cut.size());
    EXPECT_THAT(read("cut.html"), HasSubstr(">" + base64(cut.substr(0, read_back->read_bytes)) + "</script>"));

    write("results.json", "{\"schema\": 2}");
    const struct {
        const char* from;
        const char* reason;
    } refused[] = {{"results.json", "not a replay file"}, {"missing.replay", "not a file"}};
    // Both refusals aim at the same output name, so its absence shows that neither left a page
    // behind.
    for (const auto& r : refused) {
        EXPECT_EQ(run(r.from, "no.html", out, err), 1) << r.from;
        EXPECT_EQ(err, "cannot export " + (dir / r.from).string() + ": " + r.reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "no.html"));
    }
}

}  // namespace
