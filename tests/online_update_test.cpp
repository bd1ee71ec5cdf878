// The self-update: version order, the release check against a release service played by Python's
// http.server on 127.0.0.1, the hand-over to the release page, and --apply-update run by a copy
// of the program on good and hostile archives.
#include <gtest/gtest.h>

#include "online/online.h"
#include "online/online_internal.h"
#include "os/os.h"
#include "test_shell.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Folder holding the Python helpers the tests run: release_server.py for the release service and
// make_update_archives.py for the update archives. VMR_SOURCE_DIR is joined by literal pasting, so
// it must be a string literal given at build time.
const std::string FIXTURES = VMR_SOURCE_DIR "/tests/fixtures/online";

// Built once per process on first call and returned unchanged afterwards; the pid in the name
// keeps two concurrent runs from sharing or deleting each other's folders.
fs::path temp_root() {
    static fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("vmr_update_" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return root;
}

// Parent folders are created first, so callers can name deep paths directly. Binary mode writes
// the text byte for byte, and the temporary stream closes at the end of the statement, so the file
// is complete before the next line reads it.
void write(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The rows pin down the comparison: parts compare as numbers (1.10.0 after 1.9.9), a leading "v"
// is ignored on either side, 1.1 equals 1.1.0, a tag with no digits or an empty one is never
// newer, and a part wider than 64 bits still counts as larger.
TEST(UpdateVersions, NumbersCompareAsNumbers) {
    struct Row {
        const char *latest, *current;
        bool newer;
    };
    const Row rows[] = {
        {"1.10.0", "1.9.9", true}, {"1.9.9", "1.10.0", false}, {"v1.2.0", "1.1.1", true},
        {"v1.1.1", "1.1.1", false}, {"1.1.1", "v1.1.2", false}, {"2", "1.9.9", true},
        {"1.2", "1.1.9", true},     {"1.1", "1.1.0", false},    {"latest", "1.1.1", false},
        {"", "0.0.0", false},       {"release-3.0.1-beta", "2.9.9", true},
        {"99999999999999999999999.0", "1.0", true}, {"1.1.10", "1.1.9", true},
    };
    for (const Row &row : rows)
        EXPECT_EQ(rt_update_newer(row.latest, row.current), row.newer) << row.latest << " vs " << row.current;
}

// Python's http.server on 127.0.0.1, serving the release records of a folder.
class ReleaseServer {
  public:
    // The child's stdout is sent into the pipe, so the first integer the script prints is read as
    // its port. If pipe() fails, or the script exits without printing, port_ stays 0, which every
    // test asserts against before use.
    explicit ReleaseServer(const fs::path &folder) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execlp("python3", "python3", (FIXTURES + "/release_server.py").c_str(), folder.c_str(), (char *)nullptr);
            // Reached only when exec fails; _exit keeps the forked child from going on to run the
            // test binary's own code and exit handlers.
            _exit(127);
        }
        // The parent closes its write end so that fscanf sees end of file if the child dies,
        // instead of blocking forever.
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        if (f && fscanf(f, "%d", &port_) != 1) port_ = 0;
        if (f) fclose(f);
    }
    // Only a successful fork leaves pid_ above zero. waitpid reaps the killed server so no zombie
    // outlives the test.
    ~ReleaseServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    // The name becomes the request path. Rows with a body are served from "NAME.json" in the
    // folder; the others ("missing", "broken", "hang") rely on routes of the script itself.
    std::string url(const std::string &name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Builds one asset object. The size is a long so that values past 32 bits, such as 12345678901,
// reach the parser intact. The URL is pasted in unescaped and must not contain a quote.
std::string asset(const std::string &url, long size) {
    return R"({"name":"x","size":)" + std::to_string(size) + R"(,"browser_download_url":")" + url + "\"}";
}
// `extra` is inserted raw just before "assets", so it must be whole JSON members ending in a
// comma. The tag is also pasted unescaped, which is why a row passes an already escaped quote.
std::string release(const std::string &tag, const std::string &assets, const std::string &extra = "") {
    return R"({"url":"https://example.invalid/r/1","tag_name":")" + tag + R"(","name":"Release",)" + extra +
           R"("assets":[)" + assets + "]}";
}

// SetUp keeps a copy of the whole configuration because tests write version and timeout_s through
// the reference rt_update_configuration() returns. TearDown restores it and clears the address
// override so later tests start from the defaults.
class UpdateCheck : public testing::Test {
  protected:
    void SetUp() override {
        saved = rt_update_configuration();
        folder = temp_root() / "releases";
        fs::create_directories(folder);
    }
    void TearDown() override {
        rt_update_configuration() = saved;
        unsetenv("VMR_UPDATE_API");
    }
    rt_update_config saved;
    fs::path folder;
};

TEST_F(UpdateCheck, AnswersOfTheReleaseService) {
    // The archive-name word for this build's platform; an asset counts as ours only when its
    // address carries this word.
    const std::string word = UPDATE_PLATFORM.asset_word;
    const std::string ours = "https://example.invalid/dl/VellumoorRecomp-1.2.0-" + word + ".zip";
    const std::string mac = "https://example.invalid/dl/VellumoorRecomp-1.2.0-macos.zip";
    const std::string win = "https://example.invalid/dl/VellumoorRecomp-1.2.0-windows.zip";
    // The Linux archive of the other machine type, listed before ours.
    const std::string other = std::string("https://example.invalid/dl/VellumoorRecomp-1.2.0-linux-") +
                              (word == "linux-aarch64" ? "x86_64" : "aarch64") + ".zip";
    const bool on_mac = word == "macos";
    // "v1.2.0-" is 7 bytes, plus 56 gives 63, the longest tag expected to be kept.
    const std::string tag63 = "v1.2.0-" + std::string(56, 'r');
    // Returns an address of exactly n bytes. With word "linux-x86_64" the prefix is 24+12+1=37
    // bytes, so url_of(1023) adds 1023-37-4=982 letters before ".zip".
    auto url_of = [&](size_t n) {
        std::string u = "https://example.invalid/" + word + "/";
        return u + std::string(n - u.size() - 4, 'a') + ".zip";
    };
    const std::string url1023 = url_of(1023), url1024 = url_of(1024);
    struct Row {
        const char *name;
        std::string body;        // the release record; empty for the server's own routes
        const char *current;     // this program's version for the row
        int32_t status;
        std::string latest, url;
        int64_t size;
    };
    // Asset choice as the rows expect it: the first asset for this platform is taken. With no such
    // asset the status is CURRENT but latest still reports the tag. A tag over 63 bytes gives an
    // empty latest and CURRENT, and a 1024-byte address is skipped in favour of the 1023-byte one
    // after it.
    const Row rows[] = {
        {"missing", "", "1.1.1", RT_UPDATE_NO_RELEASE, "", "", 0},
        {"broken", "", "1.1.1", RT_UPDATE_NO_CONNECTION, "", "", 0},
        {"current", release("v1.1.1", asset(ours, 10)), "1.1.1", RT_UPDATE_CURRENT, "v1.1.1", ours, 10},
        {"newer", release("v1.2.0", asset(win, 5) + "," + asset(ours, 12345678901)), "1.1.1",
         RT_UPDATE_AVAILABLE, "v1.2.0", ours, 12345678901},
        {"newer_windows_only", release("v1.2.0", asset(win, 5)), "1.1.1", RT_UPDATE_CURRENT, "v1.2.0", "", 0},
        {"other_machine_first", release("v1.2.0", asset(other, 4) + "," + asset(ours, 6)), "1.1.1",
         RT_UPDATE_AVAILABLE, "v1.2.0", ours, 6},
        // The macOS archive is this system's on macOS only.
        {"newer_macos_only", release("v1.2.0", asset(mac, 7)), "1.1.1",
         on_mac ? RT_UPDATE_AVAILABLE : RT_UPDATE_CURRENT, "v1.2.0", on_mac ? mac : "", on_mac ? 7 : 0},
        {"ten_after_nine", release("1.10.0", asset(ours, 3)), "1.9.9", RT_UPDATE_AVAILABLE, "1.10.0", ours, 3},
        {"nine_before_ten", release("1.9.9", asset(ours, 3)), "1.10.0", RT_UPDATE_CURRENT, "1.9.9", ours, 3},
        {"no_digits", release("latest", asset(ours, 3)), "1.1.1", RT_UPDATE_CURRENT, "latest", ours, 3},
        // An escaped quote in the tag, and an address only in a nested object: a real parser reads
        // the tag whole and takes no asset from outside the asset list.
        {"escaped_and_nested", release(R"(v1.2.0\"rc)", asset(win, 5), R"("author":{"browser_download_url":")" + ours + R"("},)"),
         "1.1.1", RT_UPDATE_CURRENT, "v1.2.0\"rc", "", 0},
        {"not_json", "<html>rate limited</html>", "1.1.1", RT_UPDATE_NO_CONNECTION, "", "", 0},
        // The longest address and tag that fit (1023 and 63 bytes); one byte more is passed over.
        {"longest_fields", release(tag63, asset(url1024, 1) + "," + asset(url1023, 2)), "1.1.1",
         RT_UPDATE_AVAILABLE, tag63, url1023, 2},
        {"tag_too_long", release(tag63 + "0", asset(ours, 1)), "1.1.1", RT_UPDATE_CURRENT, "", ours, 1},
    };
    // Every record is on disk before the server starts, and one server answers all rows.
    for (const Row &row : rows)
        if (!row.body.empty()) write(folder / (std::string(row.name) + ".json"), row.body);
    ReleaseServer server(folder);
    ASSERT_NE(server.port(), 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // VMR_UPDATE_API redirects the check to this row's route on the local server.
        setenv("VMR_UPDATE_API", server.url(row.name).c_str(), 1);
        // snprintf writes the row's version into the fixed buffer, cutting it if needed, without
        // overrunning the buffer.
        snprintf(rt_update_configuration().version, sizeof rt_update_configuration().version, "%s", row.current);
        rt_update_result r;
        // Filling the result with 0x55 bytes means each checked field must have been written by
        // the check itself. That includes the empty latest and url and the size of 0 on failure
        // rows.
        memset(&r, 0x55, sizeof r);
        // The returned code and the status stored in the result must agree.
        EXPECT_EQ(rt_update_check(&r), row.status);
        EXPECT_EQ(r.status, row.status);
        EXPECT_STREQ(r.current, row.current);
        EXPECT_EQ(r.latest, row.latest);
        EXPECT_EQ(r.url, row.url);
        EXPECT_EQ(r.size, row.size);
    }
}

TEST_F(UpdateCheck, AServerThatNeverAnswersEndsAtTheTimeLimit) {
    ReleaseServer server(folder);
    ASSERT_NE(server.port(), 0);
    // A one-second limit bounds the "hang" route, which never answers.
    rt_update_configuration().timeout_s = 1;
    setenv("VMR_UPDATE_API", server.url("hang").c_str(), 1);
    rt_update_result r;
    EXPECT_EQ(rt_update_check(&r), RT_UPDATE_NO_CONNECTION);
    // Nobody listening at all, and a curl that cannot be found.
    setenv("VMR_UPDATE_API", "http://127.0.0.1:1/latest", 1);
    EXPECT_EQ(rt_update_check(&r), RT_UPDATE_NO_CONNECTION);
    const std::string path = getenv("PATH");
    // Leaving only the temp folder on PATH means no curl can be found. EXPECT rather than ASSERT
    // lets the original PATH always be restored.
    setenv("PATH", temp_root().c_str(), 1);
    EXPECT_EQ(rt_update_check(&r), RT_UPDATE_NO_CONNECTION);
    setenv("PATH", path.c_str(), 1);
}

// The worker hands its result to `done`; a join from inside `done` (the worker waiting for
// itself, which fails and leaves SDL freeing a running thread's record) is refused, and the
// starting thread joins each worker exactly once.
TEST_F(UpdateCheck, TheWorkerReportsItsResultAndIsJoinedOnceByItsStarter) {
    // A v9.0.0 record with an asset for this platform is AVAILABLE against any current version
    // below 9.
    write(folder / "worker.json", release("v9.0.0", asset(std::string("https://e.invalid/a-") +
                                                              UPDATE_PLATFORM.asset_word + ".zip", 1)));
    ReleaseServer server(folder);
    setenv("VMR_UPDATE_API", server.url("worker").c_str(), 1);
    // Static because the callback is a lambda with no captures, converted to a plain function
    // pointer, so it can reach only statics.
    static std::atomic<int> done, joined_from_worker, status;
    // The second round shows that a worker joined by its starter leaves room for a new check.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        done = joined_from_worker = status = 0;
        // Baseline of the join counter; one round must add exactly one join.
        const int joins = rt_update_check_joins();
        ASSERT_TRUE(rt_update_check_start(
            [](void *, const rt_update_result *r) {
                status = r->status;
                // Called on the worker itself; the join must be refused there, so
                // joined_from_worker stays 0.
                joined_from_worker += rt_update_check_join() ? 1 : 0;
                done++;
            },
            nullptr));
        EXPECT_FALSE(rt_update_check_start(nullptr, nullptr)) << "a second check while one runs";
        // Polls for up to 2000 × 10 ms, 20 seconds, a bound against a hang.
        for (int i = 0; i < 2000 && !done; i++)
            usleep(10000);
        ASSERT_EQ(done, 1);
        EXPECT_EQ(status, RT_UPDATE_AVAILABLE);
        EXPECT_EQ(joined_from_worker, 0);
        EXPECT_FALSE(rt_update_check_running());
        // The first join from the starter succeeds and the second returns false, so the counter
        // moves by exactly one.
        EXPECT_TRUE(rt_update_check_join());
        EXPECT_FALSE(rt_update_check_join()) << "joined twice";
        EXPECT_EQ(rt_update_check_joins(), joins + 1);
        // The result stays readable after the worker has been joined.
        rt_update_result r = rt_update_check_result();
        EXPECT_EQ(r.status, RT_UPDATE_AVAILABLE);
        EXPECT_STREQ(r.latest, "v9.0.0");
    }
}

// The hand-over opens the release page through the desktop's opener (xdg-open here), played by a
// script that writes down the address it was given.
TEST_F(UpdateCheck, TheHandOverOpensTheReleasePage) {
    const fs::path bin = temp_root() / "bin", said = temp_root() / "opened.txt";
    // The fake opener writes its first argument with printf '%s', so the file holds the address
    // with no trailing newline. Putting bin/ first on PATH makes it win over any real xdg-open.
    write(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + said.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    // Only status and latest are set. The space in the tag checks that the page address
    // percent-encodes it: "v1.2.0 rc" becomes "v1.2.0%20rc".
    rt_update_result r = {};
    r.status = RT_UPDATE_AVAILABLE;
    snprintf(r.latest, sizeof r.latest, "v1.2.0 rc");
    char message[256] = {0};
    EXPECT_EQ(rt_update_download_and_apply(&r, nullptr, nullptr, message, sizeof message), 0);
    // The opener may finish after the call returns, so the file is awaited for up to five seconds.
    for (int i = 0; i < 500 && !fs::exists(said); i++)
        usleep(10000);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(read_file(said), "https://github.com/" + std::string(rt_update_configuration().repository) +
                                   "/releases/tag/v1.2.0%20rc");
    EXPECT_STREQ(message, "The download page opened in your browser. Replace the app with the new one; your "
                          "game, saves and settings are kept.");
}

// ---- --apply-update ----

std::string fingerprint(const std::string &bytes) {
    // Short contents are kept whole. Longer ones become size plus std::hash, which is consistent
    // within one process, and both snapshots compared are taken in the same run.
    if (bytes.size() <= 200) return bytes;
    return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
}

// Every entry of a tree: path -> contents, or "-> target" for a link, or "/" for a folder.
std::map<std::string, std::string> snapshot(const fs::path &root) {
    // A missing root gives an empty map. Links are tested before folders because is_directory
    // follows links, and the iterator does not descend into linked folders by default.
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "/";
        else // large files by size and hash, so that a failure prints a readable difference
            out[rel] = fingerprint(read_file(it->path().string()));
    }
    return out;
}

// What an earlier update left goes at the next start: the scratch folder and "NAME.old" files
// beside the program's files; everything else stays.
TEST(UpdateCleanup, RemovesTheScratchFolderAndOldFiles) {
    // As expected here, the scratch folder and ".old" files at the top or one level into sdk,
    // python and toolchain go. A bare ".old", a folder named "folder.old" and
    // translator/tools/deep.old stay.
    const fs::path program = temp_root() / "cleanup";
    fs::remove_all(program);
    for (const char *name : {"update/unpacked/VellumoorRecomp", "VellumoorRecomp.old", "sdk/vmr_abi.h.old",
                             "python/python3.old", "toolchain/cc.old", "translator/tools/deep.old", ".old",
                             "keep.txt", "sdk/vmr_abi.h"})
        write(program / name, "x");
    fs::create_directories(program / "folder.old");
    // Points the program and data folders at this test's folders, so cleanup works only there.
    os_paths_set(program.c_str(), (temp_root() / "cleanup-data").c_str());
    rt_update_cleanup();
    std::vector<std::string> left;
    // Map keys are sorted, so the expected list is written in sorted order.
    for (auto &[path, what] : snapshot(program))
        left.push_back(path);
    EXPECT_EQ(left, (std::vector<std::string>{".old", "folder.old", "keep.txt", "python", "sdk", "sdk/vmr_abi.h",
                                              "toolchain", "translator", "translator/tools",
                                              "translator/tools/deep.old"}));
}

class ApplyUpdate : public testing::Test {
  protected:
    // Shared by every test of the suite, built once, and defined after the class.
    static fs::path archives;
    fs::path program, data;
    std::string old_exe;

    static void SetUpTestSuite() {
        archives = temp_root() / "archives";
        // The archives are derived from the built executable, so the updated program in them is
        // the real one plus a marker.
        ShellRun r = shell_run("python3 '" + FIXTURES + "/make_update_archives.py' '" + archives.string() + "' '" +
                               VMR_APP_DIR "/VellumoorRecomp' 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // A program folder of its own (the executable, sdk/, licenses/) with the user's data in it,
    // and a data folder.
    void SetUp() override {
        // Each call starts from a fresh program folder. Loops in the tests call it again per row
        // so that no row sees another's changes.
        program = temp_root() / "program";
        data = temp_root() / "data";
        fs::remove_all(program);
        fs::remove_all(data);
        fs::create_directories(program);
        fs::copy_file(VMR_APP_DIR "/VellumoorRecomp", program / "VellumoorRecomp");
        fs::copy(VMR_APP_DIR "/sdk", program / "sdk", fs::copy_options::recursive);
        fs::copy(VMR_APP_DIR "/licenses", program / "licenses", fs::copy_options::recursive);
        old_exe = read_file((program / "VellumoorRecomp").string());
        write(program / "game/save/vellumoor.sav", "the user's save\n");
        write(program / "vmr_settings.ini", "[audio]\nvolume=40\n");
        write(program / "screenshots/shot.png", "the user's picture\n");
        write(program / "logs/old.log", "the user's log\n");
        write(data / "VellumoorRecomp/vmr_settings.ini", "[extras]\ntimer=1\n");
        write(data / "VellumoorRecomp/game/save/vellumoor.sav", "the installed game's save\n");
    }
    // Removes the file the traversal archives aim at, so a stray copy cannot outlive its test.
    void TearDown() override { fs::remove(temp_root().parent_path() / "escaped.txt"); }

    ShellRun apply(const std::string &archive) {
        return program_run(data.string(), "--apply-update '" + (archives / archive).string() + "'", "dummy",
                           (program / "VellumoorRecomp").string());
    }
    // The program still starts: with files that do not exist it stops with its usage text.
    void expect_runnable() {
        // With files that do not exist the program exits with status 2 and its usage text; this
        // shows it still loads and parses its arguments.
        ShellRun r = program_run(data.string(), "--dll none --so none --apk none", "dummy",
                                 (program / "VellumoorRecomp").string());
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("usage: VellumoorRecomp"), std::string::npos) << r.output;
    }
    // The data folder minus the command's own log, plus the four user entries of the program
    // folder. Each folder is flattened into one "path=contents;" string.
    std::map<std::string, std::string> user_data() {
        std::map<std::string, std::string> out = snapshot(data);
        out.erase("VellumoorRecomp/vmr_runtime.log"); // the command's own log, not the user's data
        for (const char *kept : {"game", "vmr_settings.ini", "screenshots", "logs"}) {
            fs::path p = program / kept;
            out[std::string("program/") + kept] =
                fs::is_directory(p) ? [&] {
                    std::string all;
                    for (auto &[k, v] : snapshot(p))
                        all += k + "=" + v + ";";
                    return all;
                }()
                                    : read_file(p.string());
        }
        return out;
    }
};
fs::path ApplyUpdate::archives;

TEST_F(ApplyUpdate, BothLayoutsApplyTwiceAndKeepTheUsersFiles) {
    for (const char *archive : {"nested.zip", "flat.zip"}) {
        SCOPED_TRACE(archive);
        // Reset again per archive, even though gtest already ran SetUp before the body.
        SetUp();
        const auto kept = user_data();
        // The second round applies the same archive over the result of the first.
        for (int round = 0; round < 2; round++) {
            ShellRun r = apply(archive);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(r.output.find("update applied\n"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("update: 5 files replaced"), std::string::npos) << r.output;
            const std::string exe = read_file((program / "VellumoorRecomp").string());
            // The marker "\nVMR-UPDATE-MARKER\n" is 19 bytes: 17 visible characters and two
            // newlines.
            EXPECT_EQ(exe.size(), old_exe.size() + 19);
            EXPECT_EQ(exe.substr(old_exe.size()), "\nVMR-UPDATE-MARKER\n");
            EXPECT_EQ(read_file((program / "sdk/vmr_abi.h").string()), "// the new header\n");
            EXPECT_EQ(read_file((program / "licenses/NEW.txt").string()), "a new licence text\n");
            // docs/latest must arrive as a link, and reading through it must give the new guide's
            // contents.
            EXPECT_EQ(fs::read_symlink(program / "docs/latest"), "guide.txt");
            EXPECT_EQ(read_file((program / "docs/latest").string()), "a new folder\n");
            EXPECT_EQ(user_data(), kept);
            EXPECT_FALSE(fs::exists(program / "Screenshots/new.png"));
            EXPECT_FALSE(fs::exists(program / "update")) << "the scratch folder is gone";
            expect_runnable();
        }
    }
}

// Archives that would write outside the program folder, cannot be read, or meet a file in the way:
// nothing of the program changes, the user's files least of all, and the program still runs.
TEST_F(ApplyUpdate, HostileArchivesChangeNothing) {
    // Each row names an archive and the exact line the command must print.
    struct Row {
        const char *archive;
        const char *said;
    };
    const Row rows[] = {
        {"traversal.zip", "The update has an entry outside the program folder (../escaped.txt), so nothing was changed."},
        {"traversal_inner.zip", "The update has an entry outside the program folder "
                                "(VellumoorRecomp/sdk/../../../escaped.txt), so nothing was changed."},
        {"absolute.zip", "The update has an entry outside the program folder (/tmp/vmr-update-escaped.txt), so "
                         "nothing was changed."},
        {"link_up.zip", "The update has a link pointing outside the program folder (sdk/evil), so nothing was "
                        "changed."},
        {"link_absolute.zip", "The update has a link pointing outside the program folder (evil), so nothing was "
                              "changed."},
        {"hard_link.tar", "The update has an entry that is not a plain file or folder (docs/guide.txt), so nothing "
                          "was changed."},
        {"truncated.zip", "The downloaded update couldn't be unpacked."},
        {"no_program.zip", "The downloaded update doesn't contain the program."},
        {"missing.zip", "The downloaded update couldn't be unpacked."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.archive);
        // Fresh program folder per row, so each row starts from the same tree.
        SetUp();
        const auto before = snapshot(program);
        const auto kept = user_data();
        ShellRun r = apply(row.archive);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(std::string(row.said) + "\n"), std::string::npos) << r.output;
        // The whole program tree must match, links and folders included, not only the user's
        // files.
        EXPECT_EQ(snapshot(program), before);
        EXPECT_EQ(user_data(), kept);
        EXPECT_FALSE(fs::exists(temp_root().parent_path() / "escaped.txt"));
        EXPECT_FALSE(fs::exists("/tmp/vmr-update-escaped.txt"));
        expect_runnable();
    }
}

// A folder stands where the update has a file: the files switched before it are put back.
TEST_F(ApplyUpdate, AFileInTheWayPutsBackWhatWasSwitched) {
    // A folder now stands where the archive has a file, so the switch of sdk/vmr_abi.h fails
    // partway through.
    fs::remove(program / "sdk/vmr_abi.h");
    write(program / "sdk/vmr_abi.h/inside.txt", "a folder in the way\n");
    const auto before = snapshot(program);
    const auto kept = user_data();
    ShellRun r = apply("nested.zip");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("sdk/vmr_abi.h couldn't be replaced, so nothing was changed. Close other copies of "
                            "the game and try again.\n"),
              std::string::npos)
        << r.output;
    // The executable, docs/ and licenses/NEW.txt sort before sdk/: they were switched, then put back.
    EXPECT_NE(r.output.find("update: put back 5 changes\n"), std::string::npos) << r.output;
    // The put-back restores the executable byte for byte, and the whole tree after it.
    EXPECT_EQ(read_file((program / "VellumoorRecomp").string()), old_exe);
    EXPECT_EQ(snapshot(program), before);
    EXPECT_EQ(user_data(), kept);
    expect_runnable();
}

} // namespace
