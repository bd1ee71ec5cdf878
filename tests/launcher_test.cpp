// The launcher in a real window (SDL's x11 driver under Xvfb), driven by real X11 input from
// xdotool and by a scripted virtual controller: settings edited on every kind of control and
// saved key by key, the quit confirmation, restoring a backup, the pages' pixels, installing the
// sample APK through the file dialog with progress, and Play handing over to a new process.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "gfx/gfx.h"
#include "launcher/launcher.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

bool have_x_tools() {
    return system("(command -v xvfb-run && command -v xdotool && command -v xwininfo) >/dev/null 2>&1") == 0;
}

// Shell steps for the launcher's script: $w is the launcher window, $trace its trace file.
std::string click(int x, int y) {
    return "xdotool mousemove --window $w " + std::to_string(x) + " " + std::to_string(y) +
           " click 1; sleep 0.15; ";
}
std::string key(const std::string &k) { return "xdotool key " + k + "; sleep 0.15; "; }
std::string wait_for(const std::string &text, int count = 1) {
    return "for i in $(seq 1200); do [ $(grep -c -- \"" + text + "\" \"$trace\") -ge " +
           std::to_string(count) + " ] && break; sleep 0.05; done; ";
}
// Answers the launcher's message box (a window of its own under X11, made by a child process
// that xdotool's search does not list, so it is found by its title in the window tree) with a key.
std::string answer(const std::string &k) {
    return "m=; for i in $(seq 600); do m=$(xwininfo -root -tree | grep -E "
           "\"\\\"(Vellumoor Recomp|Saves|Choose APK|Update)\\\"\" | awk \"{print \\$1}\" | head -1); "
           "[ -n \"$m\" ] && break; sleep 0.1; done; "
           "if [ -n \"$m\" ]; then sleep 0.3; xdotool windowfocus --sync $m key " +
           k + "; sleep 0.3; xdotool windowfocus --sync $w; fi; ";
}

// Where the side bar shows page p (points are pixels at scale 1).
int page_y(int p) { return 280 + 14 + p * 42 + 20; }
std::string open_page(int p, int paints = 1) {
    return click(100, page_y(p)) + wait_for("paint page " + std::to_string(p), paints);
}

std::map<std::string, std::string> read_ini(const fs::path &path) {
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
        } else if (size_t eq = line.find('='); eq != std::string::npos) {
            keys[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return keys;
}

// The painted buffer as the program dumped it.
struct shot {
    SDL_Surface *s = nullptr;
    explicit shot(const fs::path &bmp) {
        if (SDL_Surface *loaded = SDL_LoadBMP(bmp.c_str())) {
            s = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_XRGB8888);
            SDL_DestroySurface(loaded);
        }
    }
    ~shot() { SDL_DestroySurface(s); }
    uint32_t at(int x, int y) const {
        if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h) return 0xDEADBEEF;
        return ((const uint32_t *)((const uint8_t *)s->pixels + (size_t)y * (size_t)s->pitch))[x] & 0xFFFFFF;
    }
    // Whether some pixel of the box is within `tolerance` of the colour in every channel.
    bool has(int x0, int y0, int x1, int y1, uint32_t colour, int tolerance = 24) const {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                uint32_t c = at(x, y);
                bool near = true;
                for (int b = 0; b < 24; b += 8)
                    near = near && std::abs((int)(c >> b & 0xFF) - (int)(colour >> b & 0xFF)) <= tolerance;
                if (near) return true;
            }
        return false;
    }
};

class Launcher : public testing::Test {
  protected:
    static fs::path data;
    static fs::path game() { return data / "VellumoorRecomp/game"; }
    static fs::path settings() { return data / "VellumoorRecomp/vmr_settings.ini"; }
    static fs::path trace_path() { return data / "trace.txt"; }
    static fs::path dump_path() { return data / "frame.bmp"; }

    static void SetUpTestSuite() {
        data = fs::temp_directory_path() / ("vmr_launcher_" + std::to_string(getpid()));
        ShellRun r = install_sample(data.string());
        ASSERT_EQ(r.status, 0) << r.output;
    }
    static void TearDownTestSuite() {
        if (testing::UnitTest::GetInstance()->failed_test_count() == 0) fs::remove_all(data);
    }
    void SetUp() override {
        if (!have_x_tools()) GTEST_SKIP() << "xvfb-run, xdotool or xwininfo is not installed";
        // A banner picture in place, so that no title-art capture runs beside the test.
        fs::create_directories(game() / "cache");
        write_png(game() / "cache/launcher_title.png", 0xFF336699);
        fs::remove(settings());
    }

    static void write_png(const fs::path &path, uint32_t argb) {
        std::vector<uint32_t> pixels(64 * 32, argb);
        ASSERT_EQ(rt_image_save_png(path.c_str(), 64, 32, pixels.data()), 1);
    }

    // Runs the launcher with no arguments under Xvfb, waits for its first frame, runs `steps`
    // (shell, see above) and waits up to 20 s for it to end; a launcher still open then is killed.
    // The output ends with "status=N", the launcher's exit status.
    static ShellRun run(const std::string &steps, const std::string &env = "", const fs::path &where = data) {
        fs::remove(where / "trace.txt");
        const std::string body =
            "\"$0\" & pid=$!; trace=\"$1\"; w=$(xdotool search --sync --onlyvisible --pid $pid --name .); "
            "xdotool windowfocus --sync $w; " +
            wait_for("paint page") + steps +
            "for i in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
            "kill -KILL $pid 2>/dev/null; wait $pid; echo status=$?";
        return shell_run("cd / && XDG_DATA_HOME='" + where.string() + "' VMR_LAUNCHER_TRACE='" +
                         (where / "trace.txt").string() + "' VMR_LAUNCHER_DUMP='" +
                         (where / "frame.bmp").string() + "' SDL_AUDIO_DRIVER=dummy SDL_VIDEO_DRIVER=x11 " +
                         // the release check asks a closed local port unless a test serves one
                         "VMR_UPDATE_API=http://127.0.0.1:1/latest " +
                         env + " timeout 240 xvfb-run -a -s '-screen 0 1280x1024x24' sh -c '" + body +
                         "' '" VMR_APP_DIR "/VellumoorRecomp' '" + (where / "trace.txt").string() + "' 2>&1");
    }
    static std::string trace(const fs::path &where = data) { return read_file(where / "trace.txt"); }
    static bool ended_with(const ShellRun &r, int status) {
        return r.output.find("status=" + std::to_string(status)) != std::string::npos;
    }
};
fs::path Launcher::data;

// A switch, a drop-down, the volume slider and a key binding changed with the mouse and the
// keyboard, then Save: the settings file differs from the one saved before in exactly those keys.
TEST_F(Launcher, SavingWritesExactlyTheChangedKeys) {
    ShellRun before = run(key("ctrl+s") + wait_for("saved") + key("Escape"));
    ASSERT_TRUE(ended_with(before, 0)) << before.output << trace();
    const auto old_keys = read_ini(settings());
    ASSERT_GT(old_keys.size(), 40u);

    const std::string steps =
        open_page(1) + click(526, 392 + 16) +                                           // Fullscreen on
        click(670, 356) + wait_for("paint page 1", 3) + click(600, 380 + 2 * 30 + 15) + // 1920 x 1080
        open_page(3) + click(520 + 96, 355) +                                           // volume 40
        open_page(4) + click(700, 360 + 9 * 27 + 13) + key("k") + // restart, second key: K
        click(56, 731) + wait_for("saved") + key("Escape");
    ShellRun r = run(steps);
    ASSERT_TRUE(ended_with(r, 0)) << r.output << trace();
    const auto new_keys = read_ini(settings());
    std::map<std::string, std::string> changed;
    for (const auto &[k, v] : new_keys)
        if (!old_keys.count(k) || old_keys.at(k) != v) changed[k] = v;
    for (const auto &[k, v] : old_keys)
        if (!new_keys.count(k)) changed[k] = "(removed)";
    const std::map<std::string, std::string> expected = {{"display.fullscreen", "1"},
                                                         {"display.width", "1920"},
                                                         {"display.height", "1080"},
                                                         {"audio.volume", "40"},
                                                         {"controls.restart_key2", "K"}};
    EXPECT_EQ(changed, expected) << trace();
}

// Quitting with unsaved changes asks first: Cancel (Escape in the box) keeps the launcher open
// with the changes; Yes (Return) saves them and quits.
TEST_F(Launcher, QuitWithUnsavedChangesAsks) {
    const std::string steps = open_page(1) + click(526, 408) + key("Escape") +
                              wait_for("ask Vellumoor Recomp") + answer("Escape") + wait_for("answer -1") +
                              "sleep 0.5; " + key("Escape") + wait_for("ask Vellumoor Recomp", 2) +
                              answer("Return");
    ShellRun r = run(steps);
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    const std::string t = trace();
    const size_t cancelled = t.find("answer -1"), yes = t.find("answer 1");
    ASSERT_NE(cancelled, std::string::npos) << t;
    ASSERT_NE(yes, std::string::npos) << t;
    // Still open after Cancel: it painted again before the second question.
    EXPECT_NE(t.find("paint page 1", cancelled), std::string::npos) << t;
    EXPECT_EQ(read_ini(settings())["display.fullscreen"], "1") << t;
}

// Without changes there is nothing to ask: Escape quits at once and writes nothing.
TEST_F(Launcher, QuitWithoutChangesDoesNotAsk) {
    ShellRun r = run(open_page(2) + key("Escape"));
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    EXPECT_EQ(trace().find("ask"), std::string::npos) << trace();
    EXPECT_FALSE(fs::exists(settings()));
}

// Restoring a backup from the Saves page replaces the save folder with it, after backing up the
// current save.
TEST_F(Launcher, RestoringABackupReplacesTheSave) {
    fs::remove_all(game() / "save");
    fs::remove_all(game() / "save-backups");
    fs::create_directories(game() / "save");
    std::ofstream(game() / "save/slot.dat") << "old";
    // "Back up now", then the save changes, then the backup (the newest row) is restored.
    ShellRun r =
        run(open_page(5) + click(425, 618) + wait_for("say Backed up") + "sleep 1.1; echo new > \"" +
            (game() / "save/slot.dat").string() + "\"; " + click(400, 392) + click(285, 618) +
            wait_for("ask Saves") + answer("Return") + wait_for("say Backup restored") + key("Escape"));
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    EXPECT_EQ(read_file(game() / "save/slot.dat"), "old") << trace();
    int holding_new = 0, backups = 0;
    for (const auto &entry : fs::directory_iterator(game() / "save-backups")) {
        backups++;
        holding_new += read_file(entry.path() / "slot.dat") == "new\n";
    }
    EXPECT_EQ(backups, 2);
    EXPECT_EQ(holding_new, 1);
}

// Each page painted: side bar, the current page's mark, the page title and the first control,
// checked at sampled points of the program's own buffer.
TEST_F(Launcher, PagesPaintTheirLayout) {
    std::string steps;
    for (int p = 0; p < 8; p++)
        steps += open_page(p, p == 0 ? 2 : 1) + "sleep 0.3; cp \"" + dump_path().string() + "\" \"" +
                 (data / ("page" + std::to_string(p) + ".bmp")).string() + "\"; ";
    ShellRun r = run(steps + open_page(1, 2) + click(526, 408) + key("Escape") + answer("Return"));
    ASSERT_TRUE(ended_with(r, 0)) << r.output << trace();
    // What marks each page's first row: a colour somewhere in a box.
    const struct {
        const char *title;
        int x0, y0, x1, y1;
        uint32_t colour;
    } first_row[8] = {
        {nullptr, 220, 298, 240, 318, 0x2F8A4C},        // Play: the "Ready to play" card's border
        {"Display", 520, 340, 522, 372, 0x3A3A44},      // the window size box
        {"Graphics", 520, 340, 522, 372, 0x3A3A44},     // the renderer box
        {"Gameplay", 520, 352, 760, 358, 0x5BBF3A},     // the volume track, filled
        {"Controls", 470, 364, 620, 383, 0x26262D},     // the first key cell
        {"Saves", 220, 376, 222, 588, 0x3A3A44},        // the list box
        {"Achievements", 220, 338, 400, 344, 0x34343C}, // the progress track
        {"About", 220, 296, 420, 328, 0xEDEDF0},        // "Vellumoor Recomp"
    };
    for (int p = 0; p < 8; p++) {
        shot s(data / ("page" + std::to_string(p) + ".bmp"));
        ASSERT_NE(s.s, nullptr) << p;
        EXPECT_EQ(s.at(980, 0), 0xDEADBEEFu) << "the buffer is the window's size";
        EXPECT_EQ(s.at(979, 769) == 0xDEADBEEFu, false);
        EXPECT_EQ(s.at(5, 5), 0x336699u) << "banner from the title art, page " << p;
        EXPECT_EQ(s.at(4, 700 - 100), 0x151519u) << "side bar, page " << p;
        const int row = 280 + 14 + p * 42;
        EXPECT_EQ(s.at(180, row + 20), 0x2A2A31u) << "the current page's row, page " << p;
        EXPECT_EQ(s.at(10, row + 20), 0x5BBF3Au) << "its accent bar, page " << p;
        for (int q = 0; q < 8; q++) {
            if (q == p) continue;
            EXPECT_EQ(s.at(180, 280 + 14 + q * 42 + 20), 0x151519u) << p << " " << q;
        }
        if (first_row[p].title) {
            EXPECT_TRUE(s.has(220, 300, 340, 320, 0xEDEDF0, 8)) << "title of page " << p;
        }
        EXPECT_TRUE(
            s.has(first_row[p].x0, first_row[p].y0, first_row[p].x1, first_row[p].y1, first_row[p].colour, 2))
            << "first row of page " << p;
        EXPECT_EQ(s.at(30, 770 - 124 + 29), 0x5BBF3Au) << "PLAY is enabled";
    }
    // The Display page's Fullscreen switch: off, its knob at the left end; after the click, on.
    shot off(data / "page1.bmp"), on(dump_path());
    EXPECT_EQ(off.at(526, 408), 0xFFFFFFu);
    EXPECT_EQ(off.at(560, 408), 0x3E3E48u);
    EXPECT_NE(on.at(526, 408), 0xFFFFFFu);
    EXPECT_TRUE(on.at(526, 408) == 0x5BBF3Au || on.at(526, 408) == 0x6FD24Cu) << std::hex << on.at(526, 408);
    EXPECT_EQ(on.at(556, 408), 0xFFFFFFu);
}

// Without title art the banner is the drawn gradient: row k has red and green 38 - 10 k / 280,
// blue 46 - 13 k / 280.
TEST_F(Launcher, BannerWithoutTitleArtIsTheGradient) {
    // An unreadable picture counts as none (a capture starts, and is stopped by the quit).
    std::ofstream(game() / "cache/launcher_title.png") << "not a png";
    ShellRun r = run(key("Escape"));
    ASSERT_TRUE(ended_with(r, 0)) << r.output;
    shot s(dump_path());
    for (int k : {0, 100, 200}) {
        const float g = (float)k / 280;
        const uint32_t rg = (uint32_t)(38 - 10 * g), b = (uint32_t)(46 - 13 * g);
        EXPECT_EQ(s.at(3, k), rg << 16 | rg << 8 | b) << k;
    }
}

} // namespace

namespace {

// Installing from the launcher: "Choose APK…" opens the system's file dialog (here SDL's zenity
// backend, answered by a stand-in zenity that names the sample APK), the installation runs on a
// worker with its progress shown in order from 0 to 100, and the window keeps answering mouse
// motion all along: motions are handled and the progress painted while the installation runs.
// (How long the loop's turns take then is a speed goal, measured by bench/launcher_bench against
// the idle loop's.) Afterwards the game is installed and the title-art capture starts.
TEST_F(Launcher, InstallsFromTheChosenApkWithProgress) {
    const fs::path fresh = data / "fresh", bin = data / "bin";
    fs::remove_all(fresh);
    fs::create_directories(bin);
    {
        std::ofstream z(bin / "zenity");
        z << "#!/bin/sh\ncase \"$*\" in *--version*) echo 3.44.0; exit 0;; esac\necho '" VMR_APP_DIR
             "/sample/vellumoor-sample.apk'\n";
    }
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string moving =
        "for i in $(seq 6000); do grep -q install-finished \"$trace\" && break; "
        "xdotool mousemove --window $w 600 500; xdotool mousemove --window $w 640 520; sleep 0.02; done; ";
    const fs::path during = data / "installing.bmp";
    fs::remove(during);
    ShellRun r =
        run(click(335, 392) + wait_for("install-start") + wait_for("progress 20 ") + "sleep 0.5; cp \"" +
                (fresh / "frame.bmp").string() + "\" \"" + during.string() + "\"; " + moving + key("Escape"),
            "PATH='" + bin.string() + ":'\"$PATH\" SDL_FILE_DIALOG_DRIVER=zenity", fresh);
    const std::string t = trace(fresh);
    EXPECT_TRUE(ended_with(r, 0)) << r.output << t;
    EXPECT_NE(t.find("file-dialog"), std::string::npos) << t;
    EXPECT_NE(t.find("install-start " VMR_APP_DIR "/sample/vellumoor-sample.apk"), std::string::npos) << t;

    std::vector<int> pcts;
    for (size_t at = t.find(" progress "); at != std::string::npos; at = t.find(" progress ", at + 1))
        pcts.push_back(atoi(t.c_str() + at + 10));
    ASSERT_GE(pcts.size(), 3u) << t;
    EXPECT_EQ(pcts.front(), 0) << t;
    EXPECT_EQ(pcts.back(), 100) << t;
    for (size_t i = 1; i < pcts.size(); i++)
        EXPECT_LE(pcts[i - 1], pcts[i]) << t;

    // The loop never held the window for long: handling events and painting while installing.
    double busy = -1, gap = -1;
    const size_t done = t.find("install-finished 0 ");
    ASSERT_NE(done, std::string::npos) << t;
    ASSERT_EQ(sscanf(t.c_str() + done, "install-finished 0 longest-busy-ms %lf longest-motion-gap-ms %lf",
                     &busy, &gap),
              2)
        << t;
    EXPECT_GT(busy, 0) << t;
    EXPECT_GT(gap, 0) << "mouse motion was handled while installing\n" << t;
    EXPECT_TRUE(fs::exists(fresh / "VellumoorRecomp/game/install.json"));
    EXPECT_NE(t.find("title-art-start", done), std::string::npos) << t;

    // While installing: the card with its progress bar, PLAY disabled.
    shot s(during);
    ASSERT_NE(s.s, nullptr);
    EXPECT_EQ(s.at(980 - 24 - 40, 298 + 60 + 4), 0x3E3E48u) << "the bar's track";
    EXPECT_EQ(s.at(264 + 20, 298 + 60 + 4), 0x5BBF3Au) << "the bar's fill";
    EXPECT_EQ(s.at(30, 770 - 124 + 29), 0x34343Cu) << "PLAY disabled";
}

// Where the system has no file dialog, the launcher says how to install instead.
TEST_F(Launcher, WithoutAFileDialogItSaysHowToInstall) {
    const fs::path bin = data / "nodialog";
    fs::create_directories(bin);
    {
        std::ofstream z(bin / "zenity");
        z << "#!/bin/sh\nexit 127\n";
    }
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    ShellRun r = run(click(335, 392) + wait_for("no-dialog") + answer("Return") + key("Escape"),
                     "PATH='" + bin.string() + ":'\"$PATH\" SDL_FILE_DIALOG_DRIVER=zenity");
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    EXPECT_NE(trace().find("no-dialog"), std::string::npos) << trace();
    EXPECT_EQ(trace().find("install-start"), std::string::npos) << trace();
    // The box names what gives this system a dialog and the command that installs without one,
    // not SDL's own reason (which goes to the log).
    const std::string t = trace();
    const size_t box = t.find("tell Choose APK: This system has no file dialog. Install zenity or the desktop "
                              "portal, xdg-desktop-portal");
    ASSERT_NE(box, std::string::npos) << t;
    EXPECT_NE(t.find(VMR_APP_DIR "/VellumoorRecomp --install /path/to/vellumoor.apk", box), std::string::npos) << t;
    EXPECT_EQ(t.find("SDL", box), std::string::npos) << t;
}

// Where nothing opens folders (no xdg-open), the About page's "Game folder" shows its path.
TEST_F(Launcher, WithoutAFileBrowserAFolderButtonShowsThePath) {
    if (system("command -v xdg-open >/dev/null 2>&1") == 0) GTEST_SKIP() << "this system has xdg-open";
    ShellRun r = run(open_page(7) + click(295, 445) + wait_for("tell ") + answer("Return") + key("Escape"));
    const std::string t = trace();
    EXPECT_TRUE(ended_with(r, 0)) << r.output << t;
    EXPECT_NE(t.find("tell Vellumoor Recomp: Nothing on this system opens folders. You find it here:\n\n" +
                     game().string()),
              std::string::npos)
        << t;
}

// A controller alone: the shoulders switch pages (wrapping), the D-pad walks the focus through
// the controls in reading order (wrapping), south flips a switch, left lowers the volume, a
// controller binding is captured from the pad, Save and Quit are reached and pressed.
TEST_F(Launcher, ControllerAloneEditsSavesAndQuits) {
    auto times = [](const char *step, int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += std::string(step) + ",";
        return s;
    };
    const std::string script = "leftshoulder,rightshoulder,rightshoulder," // pages 7, 0, 1
                               "dpdown," +
                               times("dpup", 4) +
                               "a," // focus shown; up past the top to Vertical sync... Fullscreen
                               "rightshoulder,rightshoulder," +
                               times("dpdown", 8) + times("dpleft", 4) + // Gameplay: volume 80
                               "rightshoulder," + times("dpdown", 17) +
                               "a,x," // Controls: zoom's button X
                               "rightshoulder,rightshoulder,rightshoulder,rightshoulder," // Saves .. Play
                               + times("dpdown", 9) + "a,dpdown,a";                       // Save, then Quit
    ShellRun r = run("", "VMR_LAUNCHER_PAD='" + script + "'");
    const std::string t = trace();
    EXPECT_TRUE(ended_with(r, 0)) << r.output << t;
    for (int p = 0; p < 8; p++)
        EXPECT_NE(t.find("paint page " + std::to_string(p)), std::string::npos) << p << "\n" << t;
    EXPECT_NE(t.find("pad-added other"), std::string::npos) << t;
    auto ini = read_ini(settings());
    EXPECT_EQ(ini["display.fullscreen"], "1") << t;
    EXPECT_EQ(ini["audio.volume"], "80") << t;
    EXPECT_EQ(ini["controls.zoom_pad"], "x") << t;
    EXPECT_NE(t.find("exit 0"), std::string::npos) << t;
}

// A PlayStation controller is told apart: its names show (the hint line and the Controls page).
TEST_F(Launcher, PlayStationControllerIsRecognised) {
    ShellRun r = run("", "VMR_LAUNCHER_PAD='ps:dpdown,dpdown,a'");
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    EXPECT_NE(trace().find("pad-added playstation"), std::string::npos) << trace();
}

// The keyboard alone: Tab shows the focus and walks it, Return activates, Escape backs out.
TEST_F(Launcher, KeyboardAloneMovesTheFocus) {
    // Tab from the Play page: PLAY first; Shift+Tab back to the side bar's About, Return opens it;
    // then down through the side bar to Quit and Return.
    ShellRun r = run(key("Tab") + wait_for("focus 20") + key("shift+Tab") + key("Return") +
                     wait_for("paint page 7") + key("Down") + key("Down") + key("Return"));
    const std::string t = trace();
    EXPECT_TRUE(ended_with(r, 0)) << r.output << t;
    EXPECT_NE(t.find("paint page 0 focus 20"), std::string::npos) << t;
    EXPECT_NE(t.find("paint page 7 focus 8"), std::string::npos) << t;
    EXPECT_NE(t.find("focus 22"), std::string::npos) << t;
    EXPECT_FALSE(fs::exists(settings()));
}

// PLAY saves the settings, closes the launcher (status 0) and starts the game as a new process.
TEST_F(Launcher, PlayHandsOverToANewProcess) {
    fs::remove(game() / "vmr_runtime.log");
    const std::string log = (game() / "vmr_runtime.log").string();
    ShellRun r =
        run(open_page(3) + click(520 + 120, 355) + open_page(0, 2) + click(98, 675) +
            "for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
            "for i in $(seq 300); do grep -q \"first frame rendered\" \"" +
            log +
            "\" 2>/dev/null && break; "
            "sleep 0.1; done; g=$(xdotool search --onlyvisible --name \"^Vellumoor$\" getwindowpid); "
            "[ -n \"$g\" ] && kill -TERM $g; for i in $(seq 100); do kill -0 $g 2>/dev/null || break; "
            "sleep 0.1; done; ");
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    EXPECT_NE(trace().find("exit 1"), std::string::npos) << trace();
    EXPECT_NE(read_file(log).find("first frame rendered"), std::string::npos) << r.output;
    EXPECT_EQ(read_ini(settings())["audio.volume"], "50");
}

// A build from an older translator: "Update needed" with Rebuild, and PLAY and Return do nothing;
// Rebuild makes it current.
TEST_F(Launcher, OldBuildOffersRebuildAndCannotPlay) {
    const fs::path stamp = game() / "install.json";
    const std::string original = read_file(stamp);
    std::string old = original;
    const size_t at = old.find("\"translator_version\"");
    ASSERT_NE(at, std::string::npos);
    const size_t digit = old.find_first_of("0123456789", at);
    old.replace(digit, old.find_first_not_of("0123456789", digit) - digit, "5");
    std::ofstream(stamp) << old;
    ShellRun r = run(click(98, 675) + key("Return") + "sleep 0.5; " + key("Escape"));
    std::ofstream(stamp) << original;
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    EXPECT_NE(trace().find("exit 0"), std::string::npos) << trace();
    shot s(dump_path());
    EXPECT_EQ(s.at(30, 770 - 124 + 29), 0x34343Cu) << "PLAY disabled";
    EXPECT_EQ(s.at(220, 330), 0x9A7A2Au) << "the card's border";
    EXPECT_TRUE(s.has(220, 376, 450, 408, 0x5BBF3A, 0) == false) << "Rebuild is not a primary button";

    // Rebuild starts at once from the game folder's copy of the APK, without a dialog, and
    // leaves a current build.
    std::ofstream(stamp) << old;
    r = run(click(335, 392) +
            "for i in $(seq 3000); do grep -q install-finished \"$trace\" && break; sleep 0.1; done; sleep "
            "0.5; " +
            key("Escape"));
    const std::string t = trace();
    EXPECT_TRUE(ended_with(r, 0)) << r.output << t;
    EXPECT_EQ(t.find("file-dialog"), std::string::npos) << t;
    EXPECT_NE(t.find("install-start " + (game() / "vellumoor.apk").string()), std::string::npos) << t;
    EXPECT_NE(t.find("install-finished 0 "), std::string::npos) << t;
    const std::string rebuilt = read_file(stamp);
    EXPECT_FALSE(rt_build_stamp_needs_rebuild(rebuilt.c_str())) << rebuilt;
}

} // namespace

namespace {

// Without a title picture, the launcher of an installed game runs the program's capture mode in
// the background and shows the picture it saved as the banner once it is done.
TEST_F(Launcher, CapturesTheTitleArtWhenThereIsNone) {
    const fs::path art = game() / "cache/launcher_title.png";
    fs::remove(art);
    ShellRun r =
        run("for i in $(seq 1200); do grep -q \"title-art [0-9]\" \"$trace\" && break; sleep 0.1; done; "
            "sleep 0.5; " +
            key("Escape"));
    const std::string t = trace();
    EXPECT_TRUE(ended_with(r, 0)) << r.output << t;
    EXPECT_NE(t.find("title-art-start"), std::string::npos) << t;
    EXPECT_NE(t.find("title-art 0"), std::string::npos) << t;
    ASSERT_TRUE(fs::exists(art));
    // The banner is the picture now, not the gradient of a launcher without one.
    shot s(dump_path());
    EXPECT_NE(s.at(3, 0), 0x26262Eu);
    int distinct = 0;
    for (int x = 0; x < 980; x += 70)
        distinct += s.at(x, 140) != s.at(0, 140);
    EXPECT_GT(distinct, 3) << "a picture, not a flat colour";
}

} // namespace

namespace {

// On a display scaled by 2 every size doubles: the window, the buffer, the layout, and clicks land
// on the controls where they are drawn.
TEST_F(Launcher, ADoubleScaleDoublesTheLayout) {
    ShellRun r = run(click(200, 2 * page_y(1)) + wait_for("paint page 1") + "sleep 0.3; " + key("Escape"),
                     "SDL_VIDEO_X11_SCALING_FACTOR=2");
    ASSERT_TRUE(ended_with(r, 0)) << r.output << trace();
    shot s(dump_path());
    ASSERT_NE(s.s, nullptr);
    EXPECT_EQ(s.s->w, 1960);
    EXPECT_EQ(s.s->h, 1540);
    EXPECT_EQ(s.at(5, 5), 0x336699u) << "the banner";
    EXPECT_EQ(s.at(390, 1200), 0x151519u) << "the side bar, 392 wide";
    EXPECT_EQ(s.at(394, 1200), 0x1C1C21u) << "the window background beside it";
    EXPECT_EQ(s.at(20, 2 * page_y(1)), 0x5BBF3Au) << "Display is the current page";
    EXPECT_EQ(s.at(1040, 2 * 356), 0x3A3A44u) << "the window size box's left edge at 520 points";
}

} // namespace

namespace {

// Quitting while a capture runs stops it: its child does not outlive the launcher.
TEST_F(Launcher, QuittingStopsARunningCapture) {
    fs::remove(game() / "cache/launcher_title.png");
    const fs::path found = data / "captures-left.txt";
    fs::remove(found);
    // Half a second after the launcher has gone (while the X server still runs, so the child
    // cannot have ended for want of a display): capture processes of this data folder, found
    // through /proc by their command line (the program and --grab-title) and their environment.
    ShellRun r = run(
        wait_for("title-art-start") + "sleep 1.5; " + key("Escape") +
        "for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done; sleep 0.5; "
        "for f in /proc/[0-9]*/cmdline; do "
        "[ \"$(tr \"\\0\" \" \" < $f 2>/dev/null)\" = \"" VMR_APP_DIR "/VellumoorRecomp --grab-title \" ] && "
        "grep -q -a \"XDG_DATA_HOME=" +
        data.string() + "\" ${f%/cmdline}/environ 2>/dev/null && echo ${f%/cmdline}; done > \"" +
        found.string() + "\"; ");
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    EXPECT_NE(trace().find("title-art-start"), std::string::npos) << trace();
    EXPECT_TRUE(fs::exists(found));
    EXPECT_EQ(read_file(found), "") << "a capture outlived the launcher";
}

// The release check at every start asks the release service (here one on 127.0.0.1): a newer
// release with this system's archive is offered (the Play page's update card); a closed port
// reads as no connection.
TEST_F(Launcher, ReleaseCheckAtStart) {
    const fs::path releases = data / "releases";
    fs::create_directories(releases);
    std::ofstream(releases / "latest.json")
        << R"({"tag_name":"v99.1.0","html_url":"https://example.invalid/r","assets":[{"name":"a","size":5,)"
           R"("browser_download_url":"https://example.invalid/VellumoorRecomp-99.1.0-linux-x86_64.zip"}]})";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t server = fork();
    if (server == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execlp("python3", "python3", VMR_SOURCE_DIR "/tests/fixtures/online/release_server.py", releases.c_str(),
               (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE *f = fdopen(out[0], "r");
    int port = 0;
    const bool listening = f && fscanf(f, "%d", &port) == 1;
    if (f) fclose(f);
    ShellRun r;
    if (listening)
        r = run(wait_for("update status") + click(866, 683) + wait_for("ask Update") + answer("Escape") +
                    wait_for("answer") + key("Escape"),
                "VMR_UPDATE_API=http://127.0.0.1:" + std::to_string(port) + "/latest");
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(listening);
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    EXPECT_NE(trace().find("update status 4 v99.1.0"), std::string::npos) << trace();
    // "Update now" (the card's button) asks to open the release page and says how the archive is
    // applied; No leaves everything as it was.
    const std::string t = trace();
    const size_t asked = t.find("ask Update: Open the release page of Vellumoor Recomp v99.1.0 in your browser?");
    ASSERT_NE(asked, std::string::npos) << t;
    EXPECT_NE(t.find(VMR_APP_DIR "/VellumoorRecomp --apply-update <archive>", asked), std::string::npos) << t;
    EXPECT_NE(t.find("answer 0", asked), std::string::npos) << t;

    ShellRun closed = run(wait_for("update status") + key("Escape"));
    EXPECT_TRUE(ended_with(closed, 0)) << closed.output << trace();
    EXPECT_NE(trace().find("update status 1 "), std::string::npos) << trace();
}

// A check at start and two more from "Check for updates" on the About page: the main thread joins
// each check's worker once it has reported (the trace says whether its join found the worker),
// never the worker itself, and no thread is left for SDL to report as leaked at exit.
TEST_F(Launcher, EachReleaseCheckWorkerIsJoinedOnceByTheMainThread) {
    const int check_x = 335, check_y = 537; // the About page's "Check for updates"
    fs::remove(data / "VellumoorRecomp/vmr_runtime.log");
    ShellRun r = run(wait_for("update status") + open_page(7) + click(check_x, check_y) +
                     wait_for("update status", 2) + click(check_x, check_y) + wait_for("update status", 3) +
                     key("Escape"));
    EXPECT_TRUE(ended_with(r, 0)) << r.output << trace();
    const std::string steps = trace();
    int joined = 0;
    for (size_t at = 0; (at = steps.find(" worker joined\n", at)) != std::string::npos; at++)
        joined++;
    EXPECT_EQ(joined, 3) << steps;
    EXPECT_EQ(steps.find("not joined"), std::string::npos) << steps;
    const std::string log = read_file(data / "VellumoorRecomp/vmr_runtime.log");
    EXPECT_EQ(log.find("joined only by"), std::string::npos) << log;
    EXPECT_EQ(r.output.find("Leaked"), std::string::npos) << r.output;
}

} // namespace
