// The APK reader over archives from `zip`, from Python's zipfile and crafted bad ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "media/media.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;

std::string data_of(const std::string &name) { return "data of " + name; }

std::string file_bytes(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const fs::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

// The entry's bytes, or "<null>" when the read fails; a failed read must leave `size` alone.
std::string read_entry(const std::string &name) {
    size_t size = 12345;
    void *p = rt_apk_read(name.c_str(), &size);
    if (!p) {
        EXPECT_EQ(size, 12345u) << name;
        return "<null>";
    }
    std::string s((const char *)p, size);
    free(p);
    return s;
}

// Runs fn with stderr captured; returns what the log printed.
template <typename F> std::string log_of(F fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

class Apk : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_dir = fs::temp_directory_path() / ("vmr_apk_test_" + std::to_string(getpid()));
        fs::create_directories(g_dir);
        rt_log_set_path((g_dir / "runtime.log").c_str());
    }
    static void TearDownTestSuite() { fs::remove_all(g_dir); }
    // The archives are built with the tests; scratch files go to g_dir.
    static std::string path(const char *name) { return std::string(VMR_APK_FIXTURES "/") + name; }
};

TEST_F(Apk, ReadsWhatTheZipToolWrote) {
    ASSERT_TRUE(rt_apk_try_init(path("ziptool.apk").c_str()));
    EXPECT_EQ(rt_apk_entry_count(), 3);
    EXPECT_EQ(read_entry("assets/music.ogg"), std::string(3000, 'm'));
    EXPECT_EQ(read_entry("/vmr/bundle.apk/assets/music.ogg"), std::string(3000, 'm'));

    size_t size = 99;
    void *p = rt_apk_read("assets/empty.bin", &size);
    ASSERT_NE(p, nullptr); // an empty entry still yields a buffer
    EXPECT_EQ(size, 0u);
    free(p);

    std::string log = log_of([] { EXPECT_EQ(read_entry("assets/notes.txt"), "<null>"); });
    EXPECT_NE(log.find("APK: assets/notes.txt is compressed; not supported here"), std::string::npos);
    EXPECT_EQ(log.find("not found"), std::string::npos);
    log = log_of([] { EXPECT_EQ(read_entry("assets/missing.ogg"), "<null>"); });
    EXPECT_NE(log.find("APK: assets/missing.ogg not found"), std::string::npos);
}

TEST_F(Apk, ReadsWhatZipfileWroteBehindTheLongestComment) {
    std::string log = log_of([] { ASSERT_TRUE(rt_apk_try_init(path("zipfile.apk").c_str())); });
    EXPECT_NE(log.find("APK: 4 entries"), std::string::npos);
    EXPECT_EQ(read_entry("assets/hello.txt"), data_of("assets/hello.txt"));
    EXPECT_EQ(read_entry("/vmr/bundle.apk/assets/hello.txt"), data_of("assets/hello.txt"));
    EXPECT_EQ(read_entry("a/b.apk/c.apk/assets/hello.txt"), "<null>"); // only the first ".apk/" splits
    EXPECT_EQ(read_entry("assets/empty.bin"), "");
    std::string pattern;
    for (int i = 0; i < 4; i++)
        for (int b = 0; b < 256; b++)
            pattern += (char)b;
    EXPECT_EQ(read_entry("res/raw/sound.ogg"), pattern);
    EXPECT_EQ(read_entry("assets/deflated.txt"), "<null>");
    EXPECT_EQ(read_entry("assets/HELLO.txt"), "<null>"); // names compare byte for byte

    // A second index replaces the first.
    ASSERT_TRUE(rt_apk_try_init(path("second.apk").c_str()));
    EXPECT_EQ(rt_apk_entry_count(), 1);
    EXPECT_EQ(read_entry("only.txt"), data_of("only.txt"));
    EXPECT_EQ(read_entry("assets/hello.txt"), "<null>");
}

TEST_F(Apk, CraftedArchives) {
    const char *null = "<null>";
    struct read_case {
        const char *name;
        std::string expect;
    };
    struct {
        const char *file;
        bool indexes;
        int entries;
        std::vector<read_case> reads;
    } cases[] = {
        {"aligned.apk", true, 2, {{"a.ogg", data_of("a.ogg")}, {"b.ogg", data_of("b.ogg")}}},
        // Shared and overlapping data is read as the offsets say, within the file.
        {"overlap.apk", true, 3, {{"first", data_of("first")}, {"second", data_of("first")}}},
        {"dir_past_end.apk", false, 0, {}},
        {"dir_size_past_end.apk", false, 0, {}},
        {"local_past_end.apk", true, 2, {{"x", null}, {"y", data_of("y")}}},
        {"size_past_end.apk", true, 2, {{"x", null}, {"y", data_of("y")}}},
        {"count_too_big.apk", true, 2, {{"y", data_of("y")}}},
        {"count_too_small.apk", true, 1, {{"x", data_of("x")}, {"y", null}}},
        {"name_past_dir.apk", true, 1, {{"x", data_of("x")}}},
        {"name_at_dir_end.apk", true, 2, {{"x", data_of("x")}, {"y", data_of("y")}}},
        {"name_one_past_dir.apk", true, 1, {{"x", data_of("x")}, {"y", null}}},
        {"size_at_file_end.apk", true, 2, {{"x", file_bytes(path("size_at_file_end.apk")).substr(31)}}},
        {"size_one_past_file.apk", true, 2, {{"x", null}, {"y", data_of("y")}}},
        {"bad_signature.apk", true, 1, {{"x", data_of("x")}, {"y", null}}},
        {"stored_method_8.apk", true, 1, {{"x", null}}},
        {"empty.apk", true, 0, {{"x", null}}},
        {"not_zip.apk", false, 0, {}},
        {"tiny.apk", false, 0, {}},
        {"no_such_file.apk", false, 0, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(rt_apk_try_init(path(c.file).c_str()), c.indexes);
        EXPECT_EQ(rt_apk_entry_count(), c.entries);
        for (auto &r : c.reads)
            EXPECT_EQ(read_entry(r.name), r.expect) << r.name;
    }
    ASSERT_TRUE(rt_apk_try_init(path("overlap.apk").c_str()));
    std::string log = log_of([] { EXPECT_NE(read_entry("long"), "<null>"); });
    EXPECT_EQ(log.find("outside"), std::string::npos);
    // A claim one byte past the file is refused by the bound itself, not by a short read.
    for (const char *file : {"size_past_end.apk", "size_one_past_file.apk"}) {
        ASSERT_TRUE(rt_apk_try_init(path(file).c_str()));
        log = log_of([] { read_entry("x"); });
        EXPECT_NE(log.find("APK: x lies outside the archive"), std::string::npos) << file;
    }
    ASSERT_TRUE(rt_apk_try_init(path("size_at_file_end.apk").c_str()));
    log = log_of([] { read_entry("x"); });
    EXPECT_EQ(log.find("outside"), std::string::npos);
}

// Every cut of a good archive (a prefix, or the tail with the data before it dropped, so that the
// directory survives and its offsets lie) is indexed or refused, and no read leaves the file.
TEST_F(Apk, TruncatedArchives) {
    const std::string whole = file_bytes(path("zipfile.apk"));
    const size_t end_record = whole.size() - 65535 - 22;
    const char *names[] = {"assets/hello.txt", "assets/empty.bin", "res/raw/sound.ogg",
                           "assets/deflated.txt"};
    const fs::path cut = g_dir / "cut.apk"; // scratch
    int indexed = 0;
    for (size_t keep = 0; keep < whole.size(); keep += keep < 2000 ? 7 : 997) {
        for (bool tail : {false, true}) {
            std::string bytes = tail ? whole.substr(whole.size() - keep) : whole.substr(0, keep);
            write_bytes(cut, bytes);
            testing::internal::CaptureStderr();
            bool ok = rt_apk_try_init(cut.c_str());
            for (const char *n : names) {
                std::string got = read_entry(n);
                if (got != "<null>") {
                    EXPECT_NE(bytes.find(got), std::string::npos) << n << " at " << keep;
                }
            }
            testing::internal::GetCapturedStderr();
            indexed += ok;
            // A prefix that ends inside the comment still holds the end record.
            if (!tail && keep < end_record + 22) {
                EXPECT_FALSE(ok) << "prefix of " << keep << " bytes";
            }
        }
    }
    EXPECT_GT(indexed, 0); // tails that keep the end record are indexed
}

using ApkDeath = Apk;

TEST_F(ApkDeath, InitStopsOnUnusableArchives) {
    EXPECT_EXIT(rt_apk_init(path("no_such_file.apk").c_str()), testing::ExitedWithCode(3),
                "FATAL: cannot open the APK");
    EXPECT_EXIT(rt_apk_init(path("not_zip.apk").c_str()), testing::ExitedWithCode(3),
                "FATAL: APK: no zip directory found");
    EXPECT_EXIT(rt_apk_init(path("dir_past_end.apk").c_str()), testing::ExitedWithCode(3),
                "FATAL: APK: the zip directory lies outside the file");
}

} // namespace
