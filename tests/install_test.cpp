// Running the installer script: tool lookup, the command line it gets, and its output protocol,
// driven through small fake scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher_install.h"
#include "os.h"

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
    const char *value;  // null: unset
};

void set_env(const env_var &v) {
    if (v.value)
        setenv(v.name, v.value, 1);
    else
        unsetenv(v.name);
}

// The interpreter itself, found once: a launcher shim on the search path may be slow to start.
std::string g_python;

class Install : public testing::Test {
  protected:
    fs::path root, app, data, fake;

    static void SetUpTestSuite() {
        FILE *p = popen("python3 -c 'import sys; print(sys.executable)'", "r");
        char buf[OS_PATH_MAX] = "";
        if (p) {
            if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
            pclose(p);
        }
        buf[strcspn(buf, "\n")] = 0;
        g_python = buf[0] ? buf : "python3";
    }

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
        for (const char *v : {"VMR_PYTHON", "VMR_TOOLCHAIN", "VMR_TRANSLATOR"}) unsetenv(v);
        rt_install_on_progress(nullptr);
        fs::remove_all(root);
    }

    // A fake installer whose body is the given Python code.
    void fake_script(const std::string &body) { write_text(fake / "tools/install_game.py", "import os, sys\n" + body + "\n"); }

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
        {"python/bin/python3", "", "python3", {"VMR_PYTHON", "/opt/py"}, (app / "python/bin/python3").string()},
        {"toolchain", "", "", {"VMR_TOOLCHAIN", nullptr}, (app / "toolchain").string()},
        // The variable, set or set to nothing, followed by the suffix.
        {"translator/tools/install_game.py", "/tools/install_game.py", "translator/tools/install_game.py",
         {"VMR_TRANSLATOR", "/srv/tr"}, "/srv/tr/tools/install_game.py"},
        {"translator/tools/install_game.py", "/tools/install_game.py", "translator/tools/install_game.py",
         {"VMR_TRANSLATOR", ""}, "/tools/install_game.py"},
        {"missing/python3", "", "python3", {"VMR_PYTHON", ""}, ""},
        // Neither: the fallback.
        {"translator/tools/install_game.py", "/tools/install_game.py", "translator/tools/install_game.py",
         {"VMR_TRANSLATOR", nullptr}, "translator/tools/install_game.py"},
        {"missing/python3", "", "python3", {"VMR_PYTHON", nullptr}, "python3"},
        {"missing/toolchain", "", "", {"VMR_TOOLCHAIN", nullptr}, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.relative) + " " + c.env.name);
        set_env(c.env);
        char buf[OS_PATH_MAX];
        EXPECT_EQ(tool_path(buf, c.relative, c.env.name, c.suffix, c.fallback), buf);
        EXPECT_EQ(std::string(buf), c.expect);
    }
}

// The script's output lines, its exit status, and what the program makes of them.
TEST_F(Install, OutputProtocolTable) {
    const std::string long_error(5000, 'e'), long_text(5000, 't');
    struct {
        const char *name;
        std::vector<std::string> lines;  // printed one per line
        int exit_status;
        int status;
        std::string stdout_text;  // what --install prints
        std::string last_error;
    } cases[] = {
        {"progress", {"@@ 42 Compiling", "@@ 100 Done"}, 0, 0, " 42% Compiling\n100% Done\n", ""},
        {"bare number", {"@@ 42"}, 0, 0, " 42% \n", ""},
        {"signed and other separator", {"@@ -3:back", "@@ +7\tx y"}, 0, 0, " -3% back\n  7% x y\n", ""},
        {"not progress", {"@@", "@@7 x", "@@error", "@@errorx", "plain"}, 0, 0, "", ""},
        {"two errors, the last wins", {"@@error first", "@@ 5 still going", "@@error second"}, 3, 3,
         "  5% still going\ninstall failed: second\n", "second"},
        {"error without a line", {"Traceback: something"}, 4, 4,
         "install failed: The script stopped with an error (see game/install.log).\n",
         "The script stopped with an error (see game/install.log)."},
        {"error line, then success", {"@@error warned"}, 0, 0, "", "warned"},
        // Lines are cut at 4095 bytes; the error keeps 511 of them, the rest is a plain line.
        {"long error", {"@@error " + long_error}, 1, 1, "install failed: " + long_error.substr(0, 511) + "\n",
         long_error.substr(0, 511)},
        {"long progress", {"@@ 9 " + long_text}, 0, 0, "  9% " + long_text.substr(0, 4090) + "\n", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = "lines = [\n";  // no line holds a quote or a backslash
        for (auto &l : c.lines) body += "    '" + l + "',\n";
        body += "]\nfor line in lines:\n    print(line)\nsys.exit(" + std::to_string(c.exit_status) + ")";
        fake_script(body);
        std::string out;
        EXPECT_EQ(run_cli("game.apk", &out), c.status);
        EXPECT_EQ(out, c.stdout_text);
        EXPECT_EQ(std::string(rt_install_last_error()), c.last_error);
        // Every line reaches the log whole, in 4095-byte pieces.
        std::string expect_log;
        for (auto &l : c.lines)
            for (size_t at = 0; at == 0 || at < l.size(); at += 4095) expect_log += l.substr(at, 4095) + "\n";
        EXPECT_EQ(log_lines(), expect_log);
    }
}

TEST_F(Install, CommandLineAndWorkingFolder) {
    unsetenv("VMR_PYTHON");  // found through the search path
    fake_script("print(repr(sys.argv[1:]))\nprint(os.getcwd())\nprint(sys.flags.isolated, sys.flags.dont_write_bytecode == 1)");
    std::string out;
    ASSERT_EQ(run_cli("some dir/game.apk", &out), 0);
    std::string game = (data / "game").string(), sdk = (app / "sdk").string();
    std::string script = (fake / "tools/install_game.py").string();
    // The relative APK path goes on unchanged, to be resolved in the program folder; no toolchain
    // folder and no variable give an empty --toolchain argument.
    EXPECT_EQ(log_lines(), "['some dir/game.apk', '--game', '" + game + "', '--toolchain', '', '--sdk', '" + sdk +
                               "']\n" + app.string() + "\n1 True\n");
    EXPECT_EQ(log().substr(0, log().find('\n')),
              "python3 -I -B -u " + script + " some dir/game.apk --game " + game + " --toolchain  --sdk " + sdk);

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
    EXPECT_EQ(out, " 10% Working\ninstall failed: The script stopped with an error (see game/install.log).\n");
}

TEST_F(Install, MissingPython) {
    fake_script("print('@@ 1 never')");
    setenv("VMR_PYTHON", (root / "no/python3").c_str(), 1);
    std::string out;
    EXPECT_EQ(run_cli("a.apk", &out), 1);
    EXPECT_NE(out.find("install failed: Python 3 was not found."), std::string::npos);
    EXPECT_NE(log().find((root / "no/python3").string() + " -I -B -u "), std::string::npos);  // the log keeps the command line
}

TEST_F(Install, LauncherModeReportsThroughTheCallback) {
    static std::vector<std::pair<int, std::string>> seen;
    seen.clear();
    rt_install_on_progress([](int pct, const char *text) { seen.emplace_back(pct, text); });
    fake_script("print('@@ 30 Translating')\nprint('@@ 100')");
    write_text(data / "game/icon.png", "old icon");
    testing::internal::CaptureStdout();
    EXPECT_EQ(install("a.apk", false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(30, std::string("Translating")));
    EXPECT_EQ(seen[1], std::make_pair(100, std::string("")));
    EXPECT_FALSE(fs::exists(data / "game/icon.png"));  // extracted again from the new APK

    // A failed run keeps the icon and everything else in place.
    write_text(data / "game/icon.png", "old icon");
    fake_script("sys.exit(1)");
    EXPECT_EQ(install("a.apk", false), 1);
    EXPECT_TRUE(fs::exists(data / "game/icon.png"));
}

}  // namespace
