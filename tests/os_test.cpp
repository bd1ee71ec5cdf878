// The host layer and the runtime log.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/core.h"
#include "os/os.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own folder under the system temp directory, named with the process id so
// parallel runs never share one; leftovers from an earlier run are removed first, so every test
// starts from an empty folder.
fs::path temp_dir(const char *name) {
    fs::path p = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Reads the whole file as raw bytes; a missing file leaves the stream failed, so the iterator
// starts at its end and the result is an empty string.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OsJoin, Table) {
    // A separator is added only when the first part does not already end in one, and a backslash
    // counts as one ("a\\" + "b" gives "a\\b"). An empty first part yields the second part alone,
    // and an empty second part still leaves a trailing slash ("a" gives "a/").
    struct {
        const char *first, *part, *want;
    } cases[] = {
        {"a", "b", "a/b"},    {"a/", "b", "a/b"}, {"", "b", "b"},
        {"a\\", "b", "a\\b"}, {"/", "b", "/b"},   {"a", "", "a/"},
    };
    char buf[OS_PATH_MAX];
    for (auto &c : cases)
        EXPECT_STREQ(os_join(buf, sizeof buf, c.first, c.part, nullptr), c.want) << c.first;
    EXPECT_STREQ(os_join(buf, sizeof buf, "data", "game", "save", nullptr), "data/game/save");
    // A 6-byte buffer holds 5 characters and the terminator, so "abc/defgh" is cut to "abc/d".
    EXPECT_STREQ(os_join(buf, 6, "abc", "defgh", nullptr), "abc/d"); // cut to the buffer
}

TEST(OsPaths, TrailingSeparatorsAndGameFolder) {
    struct {
        const char *given, *want;
    } cases[] = {{"/", "/"}, {"/opt/app/", "/opt/app"}, {"/opt/app//", "/opt/app"}, {"rel\\", "rel"}};
    // Trailing slashes and backslashes are stripped, however many there are, but a lone root "/"
    // is kept rather than emptied.
    for (auto &c : cases) {
        os_paths_set(c.given, c.given);
        EXPECT_STREQ(os_exe_dir(), c.want) << c.given;
        EXPECT_STREQ(os_data_dir(), c.want) << c.given;
    }
    // The game folder is the data folder with its trailing slash stripped and "game" appended.
    os_paths_set("/x", "/home/u/data/");
    EXPECT_STREQ(os_game_dir(), "/home/u/data/game");
}

// Relative paths are prefixed with the working directory as given, with no folding of "..", and
// absolute paths pass through unchanged. A result longer than OS_PATH_MAX - 1 characters is
// refused, because it leaves no room for the terminator.
TEST(OsAbsolute, Table) {
    fs::path dir = temp_dir("vmr_os_absolute");
    fs::path old = fs::current_path();
    // The working directory is moved into the temp folder so that the expected values do not
    // depend on where the test was launched; it is restored before the folder is removed.
    fs::current_path(dir);
    std::string cwd = fs::current_path().string();
    struct {
        std::string path, expect; // expect "" for a refusal
    } cases[] = {
        {"game.apk", cwd + "/game.apk"},
        {"some dir/game.apk", cwd + "/some dir/game.apk"},
        {"../x", cwd + "/../x"},
        {"/abs/game.apk", "/abs/game.apk"},
        {std::string(OS_PATH_MAX - 1 - cwd.size() - 1, 'a'),
         cwd + "/" + std::string(OS_PATH_MAX - 1 - cwd.size() - 1, 'a')},
        {std::string(OS_PATH_MAX - cwd.size() - 1, 'a'), ""}, // one byte more than fits
        {"/" + std::string(OS_PATH_MAX - 2, 'b'), "/" + std::string(OS_PATH_MAX - 2, 'b')},
        {"/" + std::string(OS_PATH_MAX - 1, 'b'), ""},
    };
    for (const auto &c : cases) {
        char buf[OS_PATH_MAX];
        bool ok = os_absolute(buf, sizeof buf, c.path.c_str());
        // A refusal is mapped to "" so it compares against the expected value. The path length is
        // streamed rather than the path, since the long cases would flood the output. Worked case:
        // a relative name of OS_PATH_MAX - cwd - 2 characters gives cwd + "/" + name = OS_PATH_MAX
        // - 1 characters, which just fits.
        EXPECT_EQ(ok ? std::string(buf) : "", c.expect) << c.path.size();
    }
    fs::current_path(old);
    fs::remove_all(dir);
}

// Shared libraries are checked against their own headers before the system loader maps them:
// every mapped range must lie inside the file, up to its last byte and not one byte further.
TEST(OsLibraryCheck, MappedRangesMustLieInsideTheFile) {
    fs::path dir = temp_dir("vmr_os_library");
    // Writes v little-endian into `bytes` bytes at offset `at`, growing the vector when the field
    // reaches past its end.
    auto put = [](std::vector<unsigned char> &b, size_t at, uint64_t v, int bytes) {
        if (b.size() < at + bytes) b.resize(at + bytes);
        for (int i = 0; i < bytes; i++)
            b[at + i] = (unsigned char)(v >> (8 * i));
    };
    // ELF64: header, one program header at 64, a loadable segment [offset, offset + filesz).
    auto elf = [&](uint64_t phoff, uint64_t offset, uint64_t filesz, size_t file_size) {
        // This is the standard ELF64 layout: the 64-bit class and little-endian bytes follow the
        // magic, e_phoff sits at 32, e_phentsize (56) at 54 and e_phnum (1) at 56. In the program
        // header, p_type is at +0, p_offset at +8 and p_filesz at +32.
        std::vector<unsigned char> b(file_size, 0);
        memcpy(b.data(),
               "\x7f"
               "ELF\x02\x01",
               6);
        put(b, 32, phoff, 8);
        put(b, 54, 56, 2);
        put(b, 56, 1, 2);
        // The program header is written only when all of its 56 bytes fit, so the cut-short cases
        // keep exactly the bytes they ask for.
        if (phoff + 56 <= file_size) {
            put(b, phoff, 1, 4);
            put(b, phoff + 8, offset, 8);
            put(b, phoff + 32, filesz, 8);
        }
        // Trims anything a put grew past file_size, so the written file has exactly the requested
        // length.
        b.resize(file_size);
        return b;
    };
    // Mach-O 64: header, one LC_SEGMENT_64 command of 72 bytes with [fileoff, fileoff + filesize).
    auto macho = [&](uint64_t fileoff, uint64_t filesize, uint32_t cmdsize, size_t file_size) {
        // This is the Mach-O 64 layout: the magic is at 0, ncmds (1) at 16 and sizeofcmds (72) at
        // 20. The first load command follows the 32-byte header, with cmd at 32, cmdsize at 36,
        // and fileoff and filesize at 40 and 48 within the command.
        std::vector<unsigned char> b(file_size, 0);
        put(b, 0, 0xFEEDFACF, 4);
        put(b, 16, 1, 4);
        put(b, 20, 72, 4);
        put(b, 32, 0x19, 4);
        put(b, 36, cmdsize, 4);
        put(b, 32 + 40, fileoff, 8);
        put(b, 32 + 48, filesize, 8);
        b.resize(file_size);
        return b;
    };
    struct {
        const char *name;
        std::vector<unsigned char> bytes;
        // Worked cases: 64 + 56 = 120 ends exactly at the file's end and passes, while 65 + 56 =
        // 121 does not. 16 + (~0 - 8) wraps 64 bits and must still be refused. A Mach-O fileoff of
        // 1 + 4096 = 4097 ends one byte past the file. A cmdsize of 80 exceeds sizeofcmds of 72.
        // The commands end at 32 + 72 = 104, past a 100-byte file.
        const char *why; // null when the file passes
    } cases[] = {
        {"segment ends at the last byte", elf(64, 0, 4096, 4096), nullptr},
        {"segment ends one byte past", elf(64, 0, 4097, 4096),
         "segment 0 ends at byte 4097, past its 4096 bytes"},
        {"segment starts past the end", elf(64, 5000, 0, 4096), "segment 0 ends at byte 5000"},
        {"huge segment", elf(64, 16, ~0ull - 8, 4096), "the file is cut short: segment 0"},
        {"program headers end at the last byte", elf(64, 0, 120, 120), nullptr},
        {"program headers end one byte past", elf(65, 0, 64, 120),
         "its program headers end past its 120 bytes"},
        {"header cut short", elf(64, 0, 0, 63), "the file is cut short: 63 of at least 64 bytes"},
        {"empty", {}, "the file is empty"},
        {"not a library", std::vector<unsigned char>(100, 'x'), "not a shared library of this system"},
        {"Mach-O segment ends at the last byte", macho(0, 4096, 72, 4096), nullptr},
        {"Mach-O segment ends one byte past", macho(1, 4096, 72, 4096),
         "segment 0 ends at byte 4097, past its 4096 bytes"},
        {"Mach-O command larger than the commands", macho(0, 0, 80, 4096), "load command 0 has a bad size"},
        {"Mach-O commands cut short", macho(0, 0, 72, 100), "its load commands end past its 100 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "lib.so";
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(c.bytes.data()), (std::streamsize)c.bytes.size());
        // The buffer is prefilled with an empty string so that streaming it is defined even when a
        // passing check leaves it untouched.
        char why[256] = "";
        bool ok = os_library_check(file.c_str(), why, sizeof why);
        EXPECT_EQ(ok, c.why == nullptr) << why;
        if (c.why) {
            // Only a substring is required, so the message may carry more words around the
            // expected reason.
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        }
    }
    char why[256];
    // A folder is refused with this exact reason; for a missing file only the refusal itself is
    // checked.
    EXPECT_FALSE(os_library_check(dir.c_str(), why, sizeof why));
    EXPECT_STREQ(why, "not a regular file");
    EXPECT_FALSE(os_library_check((dir / "absent.so").c_str(), why, sizeof why));
    fs::remove_all(dir);
}

TEST(OsFileUrl, Escapes) {
    struct {
        const char *path, *want;
    } cases[] = {
        {"/a b/c#d%e", "file:///a%20b/c%23d%25e"},
        {"rel\\dir x", "file:///rel/dir%20x"},
        {"/plain", "file:///plain"},
    };
    char buf[1100];
    for (auto &c : cases) {
        os_file_url(buf, sizeof buf, c.path);
        EXPECT_STREQ(buf, c.want);
    }
    // Long paths are cut once the URL reaches 1036 characters; an escape begun is written whole.
    std::string head = "/" + std::string(1027, 'x'); // "file://" + head is 1035 characters
    // At 1035 characters the limit of 1036 is not yet reached, so one more character is taken. A
    // space becomes "%20" in full, giving 1038, while a 'y' adds just one character, giving 1036;
    // output then stops in both cases.
    os_file_url(buf, sizeof buf, (head + "   ").c_str());
    EXPECT_EQ(std::string(buf), "file://" + head + "%20");
    os_file_url(buf, sizeof buf, (head + "yyyy").c_str());
    EXPECT_EQ(std::string(buf), "file://" + head + "y");
}

TEST(OsFiles, ReadWriteCopyRenameRemove) {
    fs::path d = temp_dir("vmr_os_files");
    std::string a = (d / "a.txt").string(), b = (d / "sub/deeper/b.txt").string();
    // The given byte count is written as is, embedded NUL included.
    EXPECT_TRUE(os_write_file(a.c_str(), "hello\0x", 7));
    size_t n = 0;
    char *text = os_read_file(a.c_str(), &n);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::string(text, 7), std::string("hello\0x", 7));
    // The buffer returned holds one zero byte past the n bytes read, and it is released with free.
    EXPECT_EQ(text[7], 0);
    free(text);
    EXPECT_EQ(os_read_file((d / "missing").c_str(), &n), nullptr);
    EXPECT_EQ(os_file_size(a.c_str()), 7);
    EXPECT_EQ(os_file_size((d / "missing").c_str()), -1);
    // The bound of 10^18 only holds when the time is counted in very fine units, consistent with
    // nanoseconds. A missing file yields 0 here and -1 for its size.
    EXPECT_GT(os_file_mtime(a.c_str()), 1000000000LL * 1000000000LL);
    EXPECT_EQ(os_file_mtime((d / "missing").c_str()), 0);

    // Parent folders are created along the way ("sub" does not exist yet), and a folder that
    // already exists counts as success.
    EXPECT_TRUE(os_mkdir((d / "sub/deeper").c_str()));
    EXPECT_TRUE(os_mkdir((d / "sub/deeper").c_str())); // existing is fine
    // A mode that differs from the default umask result makes the permission comparison below show
    // that the copy really carries the mode across.
    chmod(a.c_str(), 0751);
    EXPECT_TRUE(os_copy_file(a.c_str(), b.c_str()));
    EXPECT_EQ(slurp(b), std::string("hello\0x", 7));
    EXPECT_EQ(fs::status(b).permissions(), fs::status(a).permissions());
    EXPECT_FALSE(os_copy_file((d / "missing").c_str(), b.c_str()));

    // Renaming over an existing file replaces it.
    EXPECT_TRUE(os_rename(a.c_str(), b.c_str())); // over an existing file
    EXPECT_FALSE(os_exists(a.c_str()));
    EXPECT_TRUE(os_is_dir((d / "sub").c_str()));
    EXPECT_FALSE(os_is_dir(b.c_str()));

    fs::create_directories(d / "outside");
    std::ofstream(d / "outside/keep") << "x";
    // A link from inside the tree to a folder outside it, used to check both listing and removal.
    fs::create_directory_symlink(d / "outside", d / "sub/link");
    std::vector<std::pair<std::string, bool>> seen;
    os_list_dir((d / "sub").c_str(),
                [](void *u, const char *name, bool dir) {
                    ((decltype(seen) *)u)->push_back({name, dir});
                    return 0;
                },
                &seen);
    // The entries are sorted so the checks do not depend on the order in which the listing reports
    // them.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("deeper"), true));
    EXPECT_EQ(seen[1], std::make_pair(std::string("link"), false)); // a link is not walked as a folder

    EXPECT_TRUE(os_remove_tree((d / "sub").c_str()));
    EXPECT_FALSE(os_exists((d / "sub").c_str()));
    EXPECT_TRUE(os_exists((d / "outside/keep").c_str())); // never descended through the link
    // Removing a tree that is already gone reports failure.
    EXPECT_FALSE(os_remove_tree((d / "sub").c_str()));
    fs::remove_all(d);
}

struct Lines {
    std::vector<std::string> lines;
    // A C-style callback: the user pointer carries the Lines object to append to.
    static void add(void *u, const char *line) { ((Lines *)u)->lines.push_back(line); }
};

// Runs the script under /bin/sh with no working directory given and an optional cancel flag,
// collecting each output line.
int run_sh(const char *script, Lines *out, const volatile int *cancel = nullptr) {
    const char *argv[] = {"/bin/sh", "-c", script, nullptr};
    return os_run(argv, nullptr, Lines::add, out, cancel);
}

TEST(OsRun, LinesAndStatus) {
    Lines l;
    // The carriage return is dropped from "a\r\n". The unterminated "b" runs straight into the
    // "err" that the shell writes to stderr, so both streams feed one line buffer. The exit code 7
    // is returned.
    EXPECT_EQ(run_sh("printf 'a\\r\\nb'; echo err >&2; exit 7", &l), 7);
    EXPECT_EQ(l.lines, (std::vector<std::string>{"a", "berr"}));

    l = {};
    // 10000 characters with no newline come back in pieces of at most 4095: 4095 + 4095 + 1810 =
    // 10000.
    EXPECT_EQ(run_sh("head -c 10000 /dev/zero | tr '\\0' x", &l), 0);
    ASSERT_EQ(l.lines.size(), 3u);
    EXPECT_EQ(l.lines[0].size(), 4095u);
    EXPECT_EQ(l.lines[1].size(), 4095u);
    EXPECT_EQ(l.lines[2].size(), 1810u);

    l = {};
    const char *argv[] = {"pwd", nullptr};
    fs::path d = temp_dir("vmr_os_run");
    EXPECT_EQ(os_run(argv, d.c_str(), Lines::add, &l, nullptr), 0);
    // "pwd" has no slash, so it is found by a search, and it runs in the folder given. The
    // canonical form is compared because the temp path may pass through a symlink.
    EXPECT_EQ(l.lines, std::vector<std::string>{fs::canonical(d).string()});
    fs::remove_all(d);

    const char *missing[] = {"/nonexistent/program", nullptr};
    // A program that cannot start yields -1, and a null line callback is accepted.
    EXPECT_EQ(os_run(missing, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(OsRun, CancelKillsTheChild) {
    // Cancelled once the child's first line has arrived.
    struct Cancelling {
        Lines lines;
        volatile int cancel = 0;
        static void add(void *u, const char *line) {
            auto *c = (Cancelling *)u;
            Lines::add(&c->lines, line);
            // The flag is raised from inside the callback, so os_run sees it while the child is
            // blocked in sleep.
            c->cancel = 1;
        }
    } c;
    // exec makes sleep replace the shell, so the process to be killed is the sleeper itself.
    const char *argv[] = {"/bin/sh", "-c", "echo started; exec sleep 30", nullptr};
    EXPECT_EQ(os_run(argv, nullptr, Cancelling::add, &c, &c.cancel), -1); // killed: no exit code
    EXPECT_EQ(c.lines.lines, std::vector<std::string>{"started"});
}

// Whether a process has ended (a zombie awaiting its parent counts as ended).
bool process_gone(pid_t pid) {
    // Signal 0 only probes whether the process exists; ESRCH means it does not.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the last ')' because the command name in parentheses may itself
    // contain one; 'Z' marks a zombie.
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && text.compare(paren, 4, ") Z ") == 0;
}

// A child's own children end with it: when the run is cancelled, and when the program that waits
// for it is killed (SIGKILL, so nothing of the program runs after it). The grandchild's pid comes
// back through a file; the test waits for it to end (within a minute, for a busy machine).
TEST(OsRun, GrandchildrenEndWithACancelOrAKilledProgram) {
    fs::path d = temp_dir("vmr_os_run_tree");
    const std::string pid_file = (d / "grandchild").string();
    // The pid is written to a ".new" file and then renamed, so the reader never sees a
    // half-written number. The final wait keeps the shell alive for as long as its sleeper runs.
    const std::string script = "sleep 1000 & echo $! > '" + pid_file + ".new'; mv '" + pid_file + ".new' '" +
                               pid_file + "'; wait";
    auto grandchild = [&] {
        // Polls every 100 ms for up to 600 rounds, which is a minute; if the file never appears,
        // pid stays 0 and the ASSERT_GT catches it.
        for (int i = 0; i < 600 && !fs::exists(pid_file); i++)
            usleep(100 * 1000);
        pid_t pid = 0;
        std::ifstream(pid_file) >> pid;
        return pid;
    };
    auto ends = [](pid_t pid) {
        for (int i = 0; i < 600 && !process_gone(pid); i++)
            usleep(100 * 1000);
        return process_gone(pid);
    };
    for (const bool kill_program : {false, true}) {
        fs::remove(pid_file);
        const char *argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        if (!kill_program) {
            volatile int cancel = 0;
            Lines l;
            // os_run blocks until the child ends, so it runs on its own thread while this thread
            // raises the cancel flag.
            std::thread t([&] { run_sh(script.c_str(), &l, &cancel); });
            const pid_t sleeper = grandchild();
            ASSERT_GT(sleeper, 0);
            cancel = 1;
            t.join();
            EXPECT_TRUE(ends(sleeper)) << "cancelled";
            // Kills the sleeper anyway, so a failed check does not leave a 1000-second process
            // behind.
            kill(sleeper, SIGKILL);
            continue;
        }
        // The program: a fork of this test that runs the child and waits for it.
        const pid_t program = fork();
        // _exit keeps the forked copy from running this test process's exit handlers and test
        // teardown.
        if (program == 0) _exit(os_run(argv, nullptr, nullptr, nullptr, nullptr));
        const pid_t sleeper = grandchild();
        ASSERT_GT(sleeper, 0);
        // SIGKILL leaves the program no chance to clean up, so the sleeper must end by other
        // means; waitpid then reaps the program.
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        EXPECT_TRUE(ends(sleeper)) << "program killed";
        kill(sleeper, SIGKILL);
    }
    fs::remove_all(d);
}

TEST(OsSpawn, StartsInTheBackground) {
    fs::path d = temp_dir("vmr_os_spawn");
    const char *argv[] = {"/bin/sh", "-c", "echo ran > marker", nullptr};
    // os_spawn returns without waiting for the child, so the marker it writes in its working
    // folder is polled for up to 200 × 10 ms.
    ASSERT_TRUE(os_spawn(argv, d.c_str()));
    for (int i = 0; i < 200 && !fs::exists(d / "marker"); i++)
        usleep(10 * 1000);
    EXPECT_TRUE(fs::exists(d / "marker"));
    const char *missing[] = {"/nonexistent/program", nullptr};
    // A program that cannot start is reported as failure.
    EXPECT_FALSE(os_spawn(missing, nullptr));
    fs::remove_all(d);
}

TEST(OsPages, ZeroFilled) {
    auto *p = (unsigned char *)os_alloc_pages(1 << 20);
    ASSERT_NE(p, nullptr);
    // The first and last bytes of the 1 MiB block read as zero, and the write below shows the
    // pages are writable.
    EXPECT_EQ(p[0] | p[(1 << 20) - 1], 0);
    p[12345] = 1;
}

// The log is process-wide state, so each case runs in a child process.
int in_child(const std::function<void()> &body) {
    // The child calls _exit after the body so that it never returns into the test framework. A
    // child ended by a signal yields -1.
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Log, PathTakesEffectOnlyBeforeTheFirstMessage) {
    fs::path d = temp_dir("vmr_log");
    std::string first = (d / "first.log").string(), second = (d / "second.log").string();
    EXPECT_EQ(in_child([&] {
                  rt_log_set_path(first.c_str());
                  rt_log("one %d", 1);
                  // The log is already open on the first file by now, so this path is ignored and
                  // "two" also lands in the first file.
                  rt_log_set_path(second.c_str());
                  rt_log("two");
              }),
              0);
    EXPECT_EQ(slurp(first), "one 1\ntwo\n");
    EXPECT_FALSE(fs::exists(second));

    std::string long_log = (d / "long.log").string();
    in_child([&] {
        rt_log_set_path(long_log.c_str());
        rt_log("%s", std::string(5000, 'y').c_str());
    });
    // A 5000-character message is cut to 4095 characters before its newline.
    EXPECT_EQ(slurp(long_log), std::string(4095, 'y') + "\n");
    fs::remove_all(d);
}

TEST(Log, ThreadsNeverInterleaveWithinALine) {
    fs::path d = temp_dir("vmr_log_threads");
    std::string path = (d / "t.log").string();
    in_child([&] {
        rt_log_set_path(path.c_str());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([t] {
                for (int i = 0; i < 200; i++)
                    rt_log("%s", std::string(100, (char)('a' + t)).c_str());
            });
        for (auto &t : threads)
            t.join();
    });
    std::ifstream in(path);
    int count = 0;
    // 4 threads × 200 messages give 800 lines. Any interleaving would show up as a line that is
    // not 100 characters long or that mixes letters.
    for (std::string line; std::getline(in, line); count++) {
        ASSERT_EQ(line.size(), 100u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    }
    EXPECT_EQ(count, 800);
    fs::remove_all(d);
}

TEST(LogDeathTest, FatalLogsAndExitsWithThree) {
    fs::path d = temp_dir("vmr_fatal");
    std::string path = (d / "f.log").string();
    EXPECT_EXIT(
        {
            rt_log_set_path(path.c_str());
            atexit([] { fprintf(stderr, "exit handler ran\n"); });
            rt_fatal("cannot load %s", "x");
        },
        testing::ExitedWithCode(3), "^FATAL: cannot load x\n$");
    EXPECT_EQ(slurp(path), "FATAL: cannot load x\n");
    fs::remove_all(d);
}

} // namespace
