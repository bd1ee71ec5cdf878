// Command-line parsing: one table of command lines and the run options they give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "app/app_internal.h"
#include "test_shell.h"

namespace {

// Splits the line on whitespace behind a fixed program name, so an empty line gives an argv of
// that one word; each pointer in argv points into a string of words, which lives until the
// function returns.
rt_run_options parse(const std::string &line) {
    std::vector<std::string> words{"VellumoorRecomp"};
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    // The 720 here is the height kept when only a width is given, as the "--size 800" row checks.
    rt_option_defaults d = {1280, 720, 1, 100, true};
    rt_run_options o;
    // Init, parse and derive run in this order, so derive sees the defaults already overwritten by
    // every word of the line.
    rt_options_init(&o, &d);
    rt_options_parse(&o, (int)argv.size(), argv.data());
    rt_options_derive(&o);
    return o;
}

// One row of the table: a command line and the checks on the options it parses to.
struct Case {
    const char *line;
    std::function<void(const rt_run_options &)> check;
};

TEST(Options, Table) {
    // Each row is parsed from fresh defaults, so rows do not affect one another; the scale rows
    // show render_scale clamped into 25 to 200, with 10 giving 25 and 500 giving 200.
    const Case cases[] = {
        {"",
         [](auto &o) {
             // With no words there is no frame limit (-1) and the frame count is -1 as well.
             EXPECT_FALSE(o.play);
             EXPECT_STREQ(o.save, "vmr_save");
             EXPECT_EQ(o.frame_limit, -1);
             EXPECT_EQ(rt_options_frame_count(&o), -1);
             EXPECT_TRUE(o.fullscreen);
             EXPECT_EQ(o.step_rate, 60);
         }},
        {"--save --play",
         [](auto &o) {
             // "--save" takes the next word as its value even though it begins with dashes, so
             // "--play" is consumed and play stays off.
             EXPECT_FALSE(o.play);
             EXPECT_STREQ(o.save, "--play");
         }},
        {"--play --dll a.so --so b.so --apk c.apk",
         [](auto &o) {
             EXPECT_TRUE(o.play);
             EXPECT_STREQ(o.dll, "a.so");
             EXPECT_STREQ(o.so, "b.so");
             EXPECT_STREQ(o.apk, "c.apk");
         }},
        {"--frames 0",
         [](auto &o) {
             EXPECT_EQ(rt_options_frame_count(&o), 0);
             EXPECT_TRUE(o.fullscreen); // only a limit above 0 turns fullscreen off
         }},
        {"--headless", [](auto &o) { EXPECT_EQ(rt_options_frame_count(&o), 600); }},
        {"--headless --frames 30", [](auto &o) { EXPECT_EQ(rt_options_frame_count(&o), 30); }},
        {"--frames 5", [](auto &o) { EXPECT_FALSE(o.fullscreen); }},
        {"--scale 10", [](auto &o) { EXPECT_EQ(o.render_scale, 25); }},
        {"--scale 500", [](auto &o) { EXPECT_EQ(o.render_scale, 200); }},
        {"--scale 150", [](auto &o) { EXPECT_EQ(o.render_scale, 150); }},
        {"--size 800",
         [](auto &o) {
             // A size with no "x" sets the width only; giving a size turns fullscreen off.
             EXPECT_EQ(o.width, 800);
             EXPECT_EQ(o.height, 720);
             EXPECT_TRUE(o.size_given);
             EXPECT_FALSE(o.fullscreen);
         }},
        {"--size 1024x600",
         [](auto &o) {
             EXPECT_EQ(o.width, 1024);
             EXPECT_EQ(o.height, 600);
         }},
        {"--frames", [](auto &o) { EXPECT_EQ(o.frame_limit, -1); }}, // value word missing: ignored
        {"--bogus --frames 7 --frames 9", [](auto &o) { EXPECT_EQ(o.frame_limit, 9); }},
        {"--novsync --renderer angle -v",
         [](auto &o) {
             // "--novsync" stores 0 in vsync, which is an integer here, not a flag.
             EXPECT_EQ(o.vsync, 0);
             EXPECT_STREQ(o.renderer, "angle");
             EXPECT_TRUE(o.verbose);
         }},
        {"--tap 120:100,200",
         [](auto &o) {
             // The form is frame:x,y; with no third field the duration is 6.
             ASSERT_EQ(o.tap_count, 1);
             EXPECT_EQ(o.taps[0].frame, 120);
             EXPECT_FLOAT_EQ(o.taps[0].x, 100);
             EXPECT_FLOAT_EQ(o.taps[0].y, 200);
             EXPECT_EQ(o.taps[0].duration, 6);
         }},
        {"--tap 5:1.5,2.5:9 --tap 7",
         [](auto &o) {
             // A third field ":9" sets the duration; "--tap 7" has no coordinates, so x stays 0.
             ASSERT_EQ(o.tap_count, 2);
             EXPECT_EQ(o.taps[0].duration, 9);
             EXPECT_EQ(o.taps[1].frame, 7);
             EXPECT_FLOAT_EQ(o.taps[1].x, 0);
         }},
        {"--pad 10:a:30 --pad 3:lefty=-32768",
         [](auto &o) {
             // The first pad names a button with a duration of 30; the second sets an axis to a
             // value and takes the default duration of 6.
             ASSERT_EQ(o.pad_count, 2);
             EXPECT_EQ(o.pads[0].frame, 10);
             EXPECT_EQ(o.pads[0].duration, 30);
             EXPECT_EQ(o.pads[0].axis, 0);
             EXPECT_EQ(o.pads[0].button, 0); // "a" is the south button
             EXPECT_EQ(o.pads[1].axis, 2);   // left stick vertical axis (1) + 1
             EXPECT_EQ(o.pads[1].axis_value, -32768);
             EXPECT_EQ(o.pads[1].duration, 6);
         }},
        {"--grab-title",
         [](auto &o) {
             // "--grab-title" alone sets play, a 1920x864 window, a limit of 7200 frames, no vsync
             // and no fullscreen.
             EXPECT_TRUE(o.play);
             EXPECT_TRUE(o.title_grab);
             EXPECT_EQ(o.width, 1920);
             EXPECT_EQ(o.height, 864);
             EXPECT_EQ(o.frame_limit, 7200);
             EXPECT_EQ(o.vsync, 0);
             EXPECT_FALSE(o.fullscreen);
         }},
        {"--max-rate 30 --step 120 --test-screenshot 4 --test-achievements 5 --test-toast 6 --test-save s",
         [](auto &o) {
             EXPECT_EQ(o.max_rate, 30);
             EXPECT_EQ(o.step_rate, 120);
             EXPECT_EQ(o.test_screenshot, 4);
             EXPECT_EQ(o.test_achievements, 5);
             EXPECT_EQ(o.test_toast, 6);
             EXPECT_STREQ(o.test_save, "s");
         }},
    };
    // The rows share one test, so the trace labels any failure with the command line of its row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        c.check(parse(c.line));
    }
}

TEST(Options, ThirtyThirdTapIsIgnoredAndItsValueExaminedAlone) {
    std::string line;
    // Fills the table with taps at frames 0 to 31, each at 1,1.
    for (int i = 0; i < 32; i++)
        line += "--tap " + std::to_string(i) + ":1,1 ";
    // The 33rd tap is dropped; its value word "--headless" is then an option of its own.
    rt_run_options o = parse(line + "--tap --headless --pad 1:b");
    EXPECT_EQ(o.tap_count, 32);
    // The last tap kept is frame 31, so the first 32 taps stay and none is overwritten.
    EXPECT_EQ(o.taps[31].frame, 31);
    EXPECT_TRUE(o.headless);
    // "--pad 1:b" after the dropped tap is still parsed.
    EXPECT_EQ(o.pad_count, 1);

    line.clear();
    for (int i = 0; i < 33; i++)
        line += "--pad 1:a ";
    // Pads stop at 32 in the same way.
    EXPECT_EQ(parse(line).pad_count, 32);
}

} // namespace

// The program itself, as a user starts it.
namespace {

// The env words come before the program as shell assignments; stderr is sent into stdout, so
// output holds both streams in order.
ShellRun run_program(const std::string &args, const std::string &env = "") {
    return shell_run(env + " " VMR_APP_DIR "/VellumoorRecomp " + args + " 2>&1");
}

TEST(Program, UsageAndNotInstalled) {
    std::string usage = rt_usage_text;
    // The pid keeps the data folders of concurrent runs apart, and XDG_DATA_HOME points the
    // program at this empty folder.
    std::string data = testing::TempDir() + "vmr_program_data_" + std::to_string(getpid());
    std::string env = "XDG_DATA_HOME=" + data;

    ShellRun r = run_program("--install x.apk -v", env); // not a one-shot command: a run without paths
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, usage);

    // Paths that do not exist give the usage text and status 2, as for a bad word.
    r = run_program("--dll /nonexistent/a --so /nonexistent/b --apk /nonexistent/c", env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, usage);

    // The dummy video driver lets the run go ahead without a display until the missing install
    // stops it with status 1.
    r = run_program("--play --frames 1", env + " SDL_VIDEO_DRIVER=dummy");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Vellumoor is not installed yet."), std::string::npos) << r.output;

    // An installed game whose build record is another version's, or no record at all.
    const struct {
        const char *stamp, *says;
    } installed[] = {{"{\"translator_version\": 1}", "needs to rebuild the game"},
                     {"{\"transl", "The installed game is damaged."}};
    // Each row writes its install record next to an empty library file into the game folder, and
    // the run must name the matching problem.
    for (const auto &row : installed) {
        const std::string game = data + "/VellumoorRecomp/game";
        std::filesystem::create_directories(game);
        std::ofstream(game + "/install.json") << row.stamp;
        std::ofstream(game + "/vmr_game.dylib") << "";
        r = run_program("--play --frames 1", env + " SDL_VIDEO_DRIVER=dummy");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
    }

    // "x" is not a folder, so making the shortcut fails with status 1.
    r = run_program("--make-shortcut x", env);
    EXPECT_EQ(r.status, 1);
    std::string rm = "rm -rf " + data;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// --help prints every command and every option of the README's table, one line each, with status
// 0; a word the program does not know still gets the short usage and status 2.
TEST(Program, HelpNamesEveryOptionOnALineOfItsOwn) {
    ShellRun r = run_program("--help");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> names = {"--install", "--apply-update", "--make-shortcut",
                                      "--play",    "--dll",          "--help"};
    // Option names are read from the first column of the README's table, so a new option there
    // must also appear in the help text.
    std::istringstream readme(read_file(VMR_SOURCE_DIR "/README.md"));
    for (std::string line; std::getline(readme, line);) {
        // Only table rows whose first cell begins with a backticked option are used.
        if (line.rfind("| `-", 0) != 0) continue;
        // The cell runs from the start of the line up to the first " |" found after position 2.
        const std::string cell = line.substr(0, line.find(" |", 2));
        // Steps from one backtick pair to the next: the closing tick is the first after at, and
        // the next opening tick is searched after it. In "| `--dll p`, `--so p`" this yields
        // "--dll p" and then "--so p".
        for (size_t at = cell.find('`'); at != std::string::npos;
             at = cell.find('`', cell.find('`', at + 1) + 1)) {
            const std::string option = cell.substr(at + 1, cell.find('`', at + 1) - at - 1);
            // Only the word before the first space is kept, dropping the value placeholder.
            names.push_back(option.substr(0, option.find(' ')));
        }
    }
    EXPECT_GE(names.size(), 24u); // the commands and the 18 options the table has now
    // The name must follow a newline and two spaces and be followed by a space, so each one starts
    // a line of its own.
    for (const std::string &name : names)
        EXPECT_NE(r.output.find("\n  " + name + " "), std::string::npos) << name << " in\n" << r.output;

    for (const char *wrong : {"--bogus", "--help extra", "-h -h"}) {
        r = run_program(wrong);
        EXPECT_EQ(r.status, 2) << wrong;
        EXPECT_EQ(r.output, rt_usage_text) << wrong;
    }
}

// One-shot commands started from a shell log into the data folder, never into the folder they
// were started from.
TEST(Program, OneShotCommandsLogIntoTheDataFolder) {
    namespace fs = std::filesystem;
    const fs::path base = testing::TempDir() + "vmr_one_shot_log_" + std::to_string(getpid());
    const fs::path cwd = base / "here", log = base / "data/VellumoorRecomp/vmr_runtime.log";
    const struct {
        const char *args;
        const char *logged; // a line the command logs
    } rows[] = {
        {"--apply-update missing.zip", "update: not applied"},
        {"--install missing.apk", ""},
        {"--make-shortcut missing", ""},
    };
    for (const auto &row : rows) {
        // The tree is removed before each row, so the empty-folder and log checks see only this
        // row's command.
        fs::remove_all(base);
        fs::create_directories(cwd);
        ShellRun r = shell_run("cd '" + cwd.string() + "' && XDG_DATA_HOME='" + (base / "data").string() +
                               "' " + VMR_APP_DIR "/VellumoorRecomp " + row.args + " 2>&1");
        EXPECT_EQ(r.status, 1) << row.args << r.output;
        // The message after << is built only when the check fails, so directory_iterator is
        // dereferenced only when cwd holds an entry.
        EXPECT_TRUE(fs::is_empty(cwd)) << row.args << ": " << fs::directory_iterator(cwd)->path();
        // A row with an empty logged text skips the log check.
        if (row.logged[0])
            EXPECT_NE(read_file(log).find(row.logged), std::string::npos) << row.args << r.output;
    }
    fs::remove_all(base);
}

// A desktop entry's value as a desktop reads it: \\ \s \n \t \r are escapes.
std::string entry_value(const std::string &text, const std::string &key) {
    // The search includes the newline before the key, so a key on the first line is not found;
    // adding key.size() + 2 skips the newline and the "=", for example 6 characters for "\nPath=".
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    // If the line has no newline, npos - at makes substr take the rest of the text.
    std::string raw = text.substr(at, text.find('\n', at) - at), value;
    for (size_t i = 0; i < raw.size(); i++) {
        // A backslash that is the last character is kept as it is.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            value += raw[i];
            continue;
        }
        char c = raw[++i];
        // Any other escaped character stands for itself, so "\\\\" gives one backslash.
        value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return value;
}

// The menu entry of a program folder whose path has every character that needs quoting in an
// Exec line: it validates, and its Exec line, read as a desktop reads it, starts that copy.
TEST(Program, MakesAMenuEntryThatStartsIt) {
    namespace fs = std::filesystem;
    const std::string base = testing::TempDir() + "vmr_shortcut_" + std::to_string(getpid());
    // The folder name holds a space, $, double quotes, backticks, % and a backslash, each needing
    // quoting or escaping in an Exec line.
    const std::string dir = base + "/a b $HOME \"q\" `x` 100% \\d";
    const std::string menu = base + "/menu";
    fs::create_directories(dir + "/share");
    fs::create_directories(menu);
    fs::copy_file(VMR_APP_DIR "/VellumoorRecomp", dir + "/VellumoorRecomp");
    fs::copy(VMR_APP_DIR "/share", dir + "/share");
    // The copied program needs its execute bit set, or the shell cannot start it.
    fs::permissions(dir + "/VellumoorRecomp", fs::perms::owner_all);

    // The single quotes hold because the folder name has no single quote in it.
    ShellRun r = shell_run("'" + dir + "/VellumoorRecomp' --make-shortcut '" + menu + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string entry = menu + "/vellumoor-recomp.desktop";
    EXPECT_EQ(r.output, "shortcut made: " + entry + "\n");
    // The validator must accept the entry and print nothing at all.
    r = shell_run("desktop-file-validate '" + entry + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE((fs::status(entry).permissions() & fs::perms::owner_exec) != fs::perms::none);

    const std::string text = read_file(entry);
    EXPECT_EQ(entry_value(text, "Path"), dir);
    EXPECT_EQ(entry_value(text, "Icon"), dir + "/share/vellumoor-recomp.svg");
    std::string exec;
    const std::string exec_raw = entry_value(text, "Exec");
    // In Exec, "%%" stands for one literal "%", so each pair is reduced to one before the line
    // goes to the shell.
    for (size_t i = 0; i < exec_raw.size(); i++) {
        exec += exec_raw[i];
        if (exec_raw[i] == '%' && i + 1 < exec_raw.size() && exec_raw[i + 1] == '%') i++;
    }
    // Without its template this copy says so, naming it: the command started the copy.
    fs::remove(dir + "/share/vellumoor-recomp.desktop");
    // The error names the template under dir, which only the copy in dir could name, so this
    // proves the Exec line started that copy.
    r = shell_run(exec + " --make-shortcut '" + menu + "' 2>&1");
    EXPECT_EQ(r.status, 1) << exec;
    EXPECT_EQ(r.output, "no shortcut made: " + dir + "/share/vellumoor-recomp.desktop cannot be read\n") << exec;

    r = run_program("--make-shortcut /nonexistent/folder");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "no shortcut made: /nonexistent/folder is not a folder\n");
    fs::remove_all(base);
}

} // namespace
