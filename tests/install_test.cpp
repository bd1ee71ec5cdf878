// Installing the game: tool lookup, the command line the script gets and its output protocol
// (through small fake scripts), then the program folder's own installer on real and broken APKs.
#include <gtest/gtest.h>

#include "test_shell.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_internal.h"
#include "os/os.h"

namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_text(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct env_var {
    const char *name;
    const char *value; // null: unset
};

void set_env(const env_var &v) {
    if (v.value)
        setenv(v.name, v.value, 1);
    else
        unsetenv(v.name);
}

// The interpreter itself, found once: a launcher shim on the search path may be slow to start.
std::string g_python;

std::string find_python() {
    FILE *p = popen("python3 -c 'import sys; print(sys.executable)'", "r");
    char buf[OS_PATH_MAX] = "";
    if (p) {
        if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
        pclose(p);
    }
    buf[strcspn(buf, "\n")] = 0;
    return buf[0] ? buf : "python3";
}

class Install : public testing::Test {
  protected:
    fs::path root, app, data, fake;

    static void SetUpTestSuite() { g_python = find_python(); }

    void SetUp() override {
        root = fs::temp_directory_path() / ("vmr_install_test_" + std::to_string(getpid()));
        fs::remove_all(root);
        app = root / "app";
        data = root / "data";
        fake = root / "fake";
        fs::create_directories(app);
        fs::create_directories(data);
        os_paths_set(app.c_str(), data.c_str());
        unsetenv("VMR_TOOLCHAIN");
        setenv("VMR_PYTHON", g_python.c_str(), 1);
        setenv("VMR_TRANSLATOR", fake.c_str(), 1);
    }
    void TearDown() override {
        for (const char *v : {"VMR_PYTHON", "VMR_TOOLCHAIN", "VMR_TRANSLATOR"})
            unsetenv(v);
        rt_install_on_progress(nullptr);
        fs::remove_all(root);
    }

    // A fake installer whose body is the given Python code.
    void fake_script(const std::string &body) {
        write_text(fake / "tools/install_game.py", "import os, sys\n" + body + "\n");
    }

    // Runs `--install` as the command line does; returns the status, with stdout in *out.
    int run_cli(const char *apk, std::string *out) {
        testing::internal::CaptureStdout();
        int status = rt_install_cli(apk);
        *out = testing::internal::GetCapturedStdout();
        return status;
    }

    std::string log() { return file_text(data / "game/install.log"); }
    // The log without its first line (the command line).
    std::string log_lines() {
        std::string l = log();
        size_t nl = l.find('\n');
        return nl == std::string::npos ? "" : l.substr(nl + 1);
    }
};

TEST_F(Install, ToolPathTable) {
    write_text(app / "python/bin/python3", "");
    write_text(app / "toolchain/bin/cc", "");
    struct {
        const char *relative, *suffix, *fallback;
        env_var env;
        std::string expect;
    } cases[] = {
        // The program folder's own tool wins over the variable.
        {"python/bin/python3",
         "",
         "python3",
         {"VMR_PYTHON", "/opt/py"},
         (app / "python/bin/python3").string()},
        {"toolchain", "", "", {"VMR_TOOLCHAIN", nullptr}, (app / "toolchain").string()},
        // The variable, set or set to nothing, followed by the suffix.
        {"translator/tools/install_game.py",
         "/tools/install_game.py",
         "translator/tools/install_game.py",
         {"VMR_TRANSLATOR", "/srv/tr"},
         "/srv/tr/tools/install_game.py"},
        {"translator/tools/install_game.py",
         "/tools/install_game.py",
         "translator/tools/install_game.py",
         {"VMR_TRANSLATOR", ""},
         "/tools/install_game.py"},
        {"missing/python3", "", "python3", {"VMR_PYTHON", ""}, ""},
        // Neither: the fallback.
        {"translator/tools/install_game.py",
         "/tools/install_game.py",
         "translator/tools/install_game.py",
         {"VMR_TRANSLATOR", nullptr},
         "translator/tools/install_game.py"},
        {"missing/python3", "", "python3", {"VMR_PYTHON", nullptr}, "python3"},
        {"missing/toolchain", "", "", {"VMR_TOOLCHAIN", nullptr}, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.relative) + " " + c.env.name);
        set_env(c.env);
        char buf[OS_PATH_MAX];
        EXPECT_EQ(rt_tool_path(buf, c.relative, c.env.name, c.suffix, c.fallback), buf);
        EXPECT_EQ(std::string(buf), c.expect);
    }
}

// The script's output lines, its exit status, and what the program makes of them.
TEST_F(Install, OutputProtocolTable) {
    const std::string long_error(5000, 'e'), long_text(5000, 't');
    struct {
        const char *name;
        std::vector<std::string> lines; // printed one per line
        int exit_status;
        int status;
        std::string stdout_text; // what --install prints
        std::string last_error;
    } cases[] = {
        {"progress", {"@@ 42 Compiling", "@@ 100 Done"}, 0, 0, " 42% Compiling\n100% Done\n", ""},
        {"bare number", {"@@ 42"}, 0, 0, " 42% \n", ""},
        {"signed and other separator", {"@@ -3:back", "@@ +7\tx y"}, 0, 0, " -3% back\n  7% x y\n", ""},
        {"not progress", {"@@", "@@7 x", "@@error", "@@errorx", "plain"}, 0, 0, "", ""},
        {"two errors, the last wins",
         {"@@error first", "@@ 5 still going", "@@error second"},
         3,
         3,
         "  5% still going\ninstall failed: second\n",
         "second"},
        {"error without a line",
         {"Traceback: something"},
         4,
         4,
         "install failed: The script stopped with an error (see game/install.log).\n",
         "The script stopped with an error (see game/install.log)."},
        {"error line, then success", {"@@error warned"}, 0, 0, "", "warned"},
        // Lines are cut at 4095 bytes; the error keeps 511 of them, the rest is a plain line.
        {"long error",
         {"@@error " + long_error},
         1,
         1,
         "install failed: " + long_error.substr(0, 511) + "\n",
         long_error.substr(0, 511)},
        {"long progress", {"@@ 9 " + long_text}, 0, 0, "  9% " + long_text.substr(0, 4090) + "\n", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = "lines = [\n"; // no line holds a quote or a backslash
        for (auto &l : c.lines)
            body += "    '" + l + "',\n";
        body += "]\nfor line in lines:\n    print(line)\nsys.exit(" + std::to_string(c.exit_status) + ")";
        fake_script(body);
        std::string out;
        EXPECT_EQ(run_cli("game.apk", &out), c.status);
        EXPECT_EQ(out, c.stdout_text);
        EXPECT_EQ(std::string(rt_install_last_error()), c.last_error);
        // Every line reaches the log whole, in 4095-byte pieces.
        std::string expect_log;
        for (auto &l : c.lines)
            for (size_t at = 0; at == 0 || at < l.size(); at += 4095)
                expect_log += l.substr(at, 4095) + "\n";
        EXPECT_EQ(log_lines(), expect_log);
    }
}

TEST_F(Install, CommandLineAndWorkingFolder) {
    unsetenv("VMR_PYTHON"); // found through the search path
    fake_script("print(repr(sys.argv[1:]))\nprint(os.getcwd())\nprint(sys.flags.isolated, "
                "sys.flags.dont_write_bytecode == 1)");
    std::string out;
    ASSERT_EQ(run_cli("some dir/game.apk", &out), 0);
    std::string game = (data / "game").string(), sdk = (app / "sdk").string();
    std::string script = (fake / "tools/install_game.py").string();
    // The script runs in the program folder, so a relative APK path is made absolute against the
    // caller's working folder first; no toolchain folder and no variable give an empty
    // --toolchain argument.
    std::string apk = fs::current_path().string() + "/some dir/game.apk";
    EXPECT_EQ(log_lines(), "['" + apk + "', '--game', '" + game + "', '--toolchain', '', '--sdk', '" + sdk +
                               "']\n" + app.string() + "\n1 True\n");
    EXPECT_EQ(log().substr(0, log().find('\n')),
              "python3 -I -B -u " + script + " " + apk + " --game " + game + " --toolchain  --sdk " + sdk);

    setenv("VMR_TOOLCHAIN", "/tc", 1);
    ASSERT_EQ(run_cli("/abs/game.apk", &out), 0);
    EXPECT_NE(log_lines().find("'--toolchain', '/tc'"), std::string::npos);
}

TEST_F(Install, StderrIsMergedAndAKilledScriptFails) {
    fake_script("print('@@error said on stderr', file=sys.stderr)\nsys.exit(2)");
    std::string out;
    EXPECT_EQ(run_cli("a.apk", &out), 2);
    EXPECT_EQ(out, "install failed: said on stderr\n");

    // A script that started and then died by a signal is not a missing Python.
    fake_script("print('@@ 10 Working')\nsys.stdout.flush()\nos.kill(os.getpid(), 9)");
    EXPECT_EQ(run_cli("a.apk", &out), 1);
    EXPECT_EQ(out,
              " 10% Working\ninstall failed: The script stopped with an error (see game/install.log).\n");
}

TEST_F(Install, MissingPython) {
    fake_script("print('@@ 1 never')");
    setenv("VMR_PYTHON", (root / "no/python3").c_str(), 1);
    std::string out;
    EXPECT_EQ(run_cli("a.apk", &out), 1);
    EXPECT_NE(out.find("install failed: Python 3 was not found."), std::string::npos);
#if !defined(__APPLE__)
    EXPECT_NE(out.find("sudo apt install python3"), std::string::npos) << out; // what to install
#endif
    EXPECT_NE(log().find((root / "no/python3").string() + " -I -B -u "),
              std::string::npos); // the log keeps the command line
}

TEST_F(Install, LauncherModeReportsThroughTheCallback) {
    static std::vector<std::pair<int, std::string>> seen;
    seen.clear();
    rt_install_on_progress([](int pct, const char *text) { seen.emplace_back(pct, text); });
    fake_script("print('@@ 30 Translating')\nprint('@@ 100')");
    write_text(data / "game/icon.png", "old icon");
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt_install("a.apk", false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(30, std::string("Translating")));
    EXPECT_EQ(seen[1], std::make_pair(100, std::string("")));
    EXPECT_FALSE(fs::exists(data / "game/icon.png")); // extracted again from the new APK

    // A failed run keeps the icon and everything else in place.
    write_text(data / "game/icon.png", "old icon");
    fake_script("sys.exit(1)");
    EXPECT_EQ(rt_install("a.apk", false), 1);
    EXPECT_TRUE(fs::exists(data / "game/icon.png"));
}

// ---- the program folder's installer ----

const fs::path g_app = VMR_APP_DIR;
const fs::path g_fixtures = VMR_INSTALL_FIXTURES; // libraries and APKs, built with the tests

bool have_translator() { return fs::exists(g_app / "translator/vmr-translate"); }
// The toolchain the test run was given (a cross build's, aimed at the machine the tests run for)
// stays in every installation; otherwise the system's compiler.
const std::string g_toolchain = getenv("VMR_TOOLCHAIN") ? getenv("VMR_TOOLCHAIN") : "";
void use_given_toolchain() {
    if (g_toolchain.empty())
        unsetenv("VMR_TOOLCHAIN");
    else
        setenv("VMR_TOOLCHAIN", g_toolchain.c_str(), 1);
}

class Installer : public testing::Test {
  protected:
    fs::path data;

    static void SetUpTestSuite() { g_python = find_python(); }

    void SetUp() override {
        data = fs::temp_directory_path() / ("vmr_installer_test_" + std::to_string(getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        os_paths_set(g_app.c_str(), data.c_str());
        unsetenv("VMR_TRANSLATOR");
        use_given_toolchain();
        setenv("VMR_PYTHON", g_python.c_str(), 1);
    }
    void TearDown() override {
        for (const char *v : {"VMR_PYTHON", "VMR_TOOLCHAIN"})
            unsetenv(v);
        fs::remove_all(data);
    }

    static std::string apk(const char *name) { return (g_fixtures / name).string(); }
    fs::path game(const char *name = "") { return data / "game" / name; }

    // `VellumoorRecomp --install APK` run in the folder `cwd`, with the data folder under
    // XDG_DATA_HOME; returns the status.
    int install_command(const std::string &apk_path, std::string *out, const fs::path &cwd = "/") {
        std::string cmd = "cd '" + cwd.string() + "' && XDG_DATA_HOME='" + data.string() + "' '" +
                          (g_app / "VellumoorRecomp").string() + "' --install '" + apk_path + "' 2>&1";
        ShellRun r = shell_run(cmd);
        *out = r.output;
        return r.status;
    }
};

TEST_F(Installer, FailuresTable) {
    struct {
        const char *apk;
        const char *error; // a part of the "@@error" text
        bool needs_translator;
    } cases[] = {
        {"not_zip.apk", "not_zip.apk is not an APK: it is not a ZIP archive.", false},
        {"cut.apk", "The APK is damaged or incomplete", false},
        {"missing.apk", "The APK file was not found: " VMR_INSTALL_FIXTURES "/missing.apk", false},
        {".", "is a folder, not an APK file. Choose the APK file itself.", false},
        {"no_library.apk", "This APK does not contain the game library lib/arm64-v8a/libOrinGame.so.", false},
        {"armv7_only.apk", "no 64-bit Arm version of the game library (it holds only: armeabi-v7a)", false},
        {"x86_64.apk", "is built for x86-64, not for 64-bit Arm (AArch64).", false},
        {"truncated_library.apk", "The game library in this APK is truncated", false},
        {"not_elf.apk", "The game library in this APK is not an ELF library.", false},
        {"executable.apk", "is not a shared library (ELF type 2)", false},
        {"header_only.apk", "The translator could not translate the game library: ", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.apk);
        if (c.needs_translator && !have_translator()) continue;
        testing::internal::CaptureStdout();
        int status = rt_install_cli(apk(c.apk).c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 1);
        EXPECT_NE(std::string(rt_install_last_error()).find(c.error), std::string::npos)
            << rt_install_last_error();
        EXPECT_NE(out.find("install failed: "), std::string::npos);
        EXPECT_FALSE(rt_game_installed());
        std::string log = file_text(game("install.log"));
        EXPECT_NE(log.find("@@error "), std::string::npos); // the log keeps the reason too
        EXPECT_FALSE(fs::exists(game(".install-work")));    // a failed run leaves no work behind
    }
}

// Without a compiler (none in the toolchain folder, no `cc` on the search path) the installer
// stops before any work and names the packages that bring one.
TEST_F(Installer, MissingCompilerNamesThePackages) {
    if (!g_toolchain.empty()) GTEST_SKIP() << "the given toolchain always has a compiler";
    const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    fs::create_directories(data / "no-tools");
    setenv("PATH", (data / "no-tools").c_str(), 1);
    testing::internal::CaptureStdout();
    const int status = rt_install_cli(apk("game.apk").c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("install failed: No C compiler was found. Install one (on Debian or Ubuntu: sudo apt "
                       "install gcc libc6-dev), then try again.\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(rt_game_installed());
}

// The program's own command with a relative path, run from another folder than the program's:
// the path names a file in the caller's working folder.
TEST_F(Installer, RelativePathsNameTheCallersFolder) {
    std::string out;
    EXPECT_EQ(install_command("missing.apk", &out, g_fixtures), 1);
    EXPECT_NE(out.find("install failed: The APK file was not found: " + apk("missing.apk") + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(install_command("not_zip.apk", &out, g_fixtures), 1);
    EXPECT_NE(out.find("install failed: not_zip.apk is not an APK"), std::string::npos) << out;
}

// A real install with the program's own command and a relative path, then a second one over it.
TEST_F(Installer, InstallsAndReinstalls) {
    if (!have_translator()) GTEST_SKIP() << "the translator is not built into the program folder";
    std::string out;
    ASSERT_EQ(install_command("game.apk", &out, g_fixtures), 0) << out;
    EXPECT_NE(out.find("100% Done"), std::string::npos) << out;
    EXPECT_NE(out.find("Compiling the game (1/"), std::string::npos) << out;

    os_paths_set(g_app.c_str(), (data / "VellumoorRecomp").c_str());
    fs::path g = data / "VellumoorRecomp/game";
    EXPECT_TRUE(rt_game_installed());
    EXPECT_FALSE(rt_game_needs_rebuild());
    EXPECT_EQ(file_text(g / "libOrinGame.so"), file_text(g_fixtures / "game.so"));
    EXPECT_EQ(file_text(g / "vellumoor.apk"), file_text(g_fixtures / "game.apk"));
    std::string stamp = file_text(g / "install.json");
    EXPECT_NE(stamp.find("\"translator_version\": 6"), std::string::npos) << stamp;
    EXPECT_NE(stamp.find("\"game\": \""), std::string::npos) << stamp;
    EXPECT_FALSE(fs::exists(g / "levels.tsv")); // not a game the installer knows
    EXPECT_FALSE(fs::exists(g / ".install-work"));

    // The module loads against the program's entry points and lists the library's functions.
    void *module = dlopen((g / "vmr_game.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto *count = (const uint32_t *)dlsym(module, "vmr_function_count");
    ASSERT_NE(count, nullptr);
    EXPECT_GE(*count, 2u);
    dlclose(module);

    // Installing again over it, from another library.
    ASSERT_EQ(install_command(apk("second.apk"), &out), 0) << out;
    EXPECT_TRUE(rt_game_installed());
    EXPECT_FALSE(rt_game_needs_rebuild());
    EXPECT_EQ(file_text(g / "libOrinGame.so"), file_text(g_fixtures / "second.so"));
    EXPECT_NE(file_text(g / "install.json"), stamp);
}

// A reinstall killed at every step from the copying of the game files on (a power cut, a closed
// terminal) leaves a playable game each time, the old build or the new one, never a mixture; the
// next start of the game finishes a switch that was under way.
TEST_F(Installer, ReinstallKilledAtEveryStepKeepsAPlayableGame) {
    if (!have_translator()) GTEST_SKIP() << "the translator is not built into the program folder";
    const std::string sample = (g_app / "sample/vellumoor-sample.apk").string();
    // The same game with 16 more bytes at the end of its library: each reinstall changes every file.
    const std::string variant = (data / "variant.apk").string();
    ASSERT_EQ(
        shell_run(
            "python3 -c 'import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2], \"w\") as b:\n"
            "    for i in a.infolist():\n"
            "        d = a.read(i)\n"
            "        b.writestr(i, d + bytes(16) if i.filename.endswith(\"libOrinGame.so\") else d)' '" +
            sample + "' '" + variant + "'")
            .status,
        0);
    const fs::path g = data / "VellumoorRecomp/game";
    // Every killed install compiles the same translated code again before its copying steps: a
    // toolchain whose compiler goes through ccache (where the machine has it) makes each of those
    // compiles a copy, and leaves the installer's own steps as they are.
    if (system("command -v ccache >/dev/null 2>&1") == 0) {
        const fs::path bin = data / "ccache-toolchain/bin";
        fs::create_directories(bin);
        const std::string compiler = g_toolchain.empty() ? "cc" : g_toolchain + "/bin/clang";
        std::ofstream(bin / "cc") << "#!/bin/sh\nCCACHE_DIR='" << (data / "ccache").string()
                                  << "' exec ccache '" << compiler << "' \"$@\"\n";
        fs::permissions(bin / "cc", fs::perms::owner_all);
        setenv("VMR_TOOLCHAIN", bin.parent_path().c_str(), 1);
    }
    std::string out;
    ASSERT_EQ(install_command(sample, &out), 0) << out;
    const uintmax_t sample_size = fs::file_size(g / "libOrinGame.so");
    // A full run that names its steps, to find the first step of the copying.
    setenv("VMR_INSTALL_FAULT_STEP", "-1", 1);
    ASSERT_EQ(install_command(sample, &out), 0) << out;
    std::string log = file_text(g / "install.log");
    size_t copying = log.find("@@ 95 ");
    ASSERT_NE(copying, std::string::npos) << log;
    int first = atoi(log.c_str() + log.rfind("step ", copying) + 5);
    int last = atoi(log.c_str() + log.rfind("step ") + 5);
    ASSERT_GT(last, first + 5) << log;

    auto play = [&] {
        ShellRun r = shell_run("cd / && XDG_DATA_HOME='" + data.string() + "' SDL_AUDIO_DRIVER=dummy '" +
                               (g_app / "VellumoorRecomp").string() + "' --play --headless --frames 5 2>&1");
        return r;
    };
    // install.json names the library it was built from: old and new files never mix.
    auto stamp_matches_library = [&] {
        ShellRun r =
            shell_run("python3 -c 'import hashlib, json, sys; g = sys.argv[1]; "
                      "print(json.load(open(g + \"/install.json\"))[\"library_sha256\"] == "
                      "hashlib.sha256(open(g + \"/libOrinGame.so\", \"rb\").read()).hexdigest())' '" +
                      g.string() + "'");
        return r.output == "True\n";
    };
    for (int n = first; n <= last; n++) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        setenv("VMR_INSTALL_FAULT_STEP", std::to_string(n).c_str(), 1);
        const bool sample_installed = fs::file_size(g / "libOrinGame.so") == sample_size;
        EXPECT_NE(install_command(sample_installed ? variant : sample, &out), 0) << out;
        ShellRun r = play();
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(stamp_matches_library());
        EXPECT_FALSE(fs::exists(g / ".install-ready"));
    }
    unsetenv("VMR_INSTALL_FAULT_STEP");
    ASSERT_EQ(install_command(sample, &out), 0) << out;
    EXPECT_FALSE(fs::exists(g / ".install-work"));
    EXPECT_EQ(play().status, 0);
}

// Two installations into one game folder at once: the second is refused at once and touches
// nothing of the first's.
TEST_F(Installer, SecondInstallAtOnceIsRefused) {
    fs::create_directories(game());
    int fd = open(game(".install-lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0); // as a running installation holds it
    fs::create_directories(game(".install-work"));
    write_text(game(".install-work/input.so"), "the first installation's work");
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt_install_cli(apk("game.apk").c_str()), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find("install failed: Another installation into " + (data / "game").string() + " is running."),
        std::string::npos)
        << out;
    EXPECT_EQ(file_text(game(".install-work/input.so")), "the first installation's work");
    close(fd);
}

// A rebuild that fails while compiling leaves the last good build whole; the next run succeeds.
TEST_F(Installer, FailedRebuildKeepsTheLastBuild) {
    if (!have_translator()) GTEST_SKIP() << "the translator is not built into the program folder";
    testing::internal::CaptureStdout();
    ASSERT_EQ(rt_install_cli(apk("game.apk").c_str()), 0);
    testing::internal::GetCapturedStdout();
    std::string stamp = file_text(game("install.json")), module = file_text(game("vmr_game.dylib"));

    fs::path toolchain = data / "toolchain";
    write_text(toolchain / "bin/cc", "#!/bin/sh\necho \"part.c:1:1: error: out of cheese\"\nexit 1\n");
    fs::permissions(toolchain / "bin/cc", fs::perms::owner_all);
    setenv("VMR_TOOLCHAIN", toolchain.c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt_install_cli(apk("second.apk").c_str()), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string(rt_install_last_error()).find("Compiling the translated game failed in vmr_"),
              std::string::npos)
        << rt_install_last_error();
    EXPECT_NE(std::string(rt_install_last_error()).find("error: out of cheese"), std::string::npos);
    EXPECT_EQ(file_text(game("install.json")), stamp);
    EXPECT_EQ(file_text(game("vmr_game.dylib")), module);
    EXPECT_TRUE(rt_game_installed());

    use_given_toolchain();
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt_install_cli(apk("second.apk").c_str()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(file_text(game("libOrinGame.so")), file_text(g_fixtures / "second.so"));
}

} // namespace
