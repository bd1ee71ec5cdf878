// The game in a real window, drawn by the system's GL ES driver (Mesa through SDL's offscreen
// video driver over EGL, and the x11 driver under Xvfb): pictures checked by their pixels against
// the same game built natively for the host, the render scale and pillarboxing, the renderer
// attempts, and the title grab.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "extras/extras.h"
#include "gfx/gfx.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

// A picture as RGB bytes, rows top down.
struct picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return &rgb[((size_t)y * (size_t)width + (size_t)x) * 3]; }
};

// Reads the program's BMP screenshots: 32 bits per pixel with channel masks, or 24 bits.
picture read_bmp(const fs::path &path) {
    picture p;
    std::string d = read_file(path);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= d.size()) memcpy(&v, d.data() + at, 4);
        return v;
    };
    if (d.size() < 54 || d.compare(0, 2, "BM") != 0) return p;
    const uint32_t offset = u32(10), bpp = u32(28) & 0xFFFF, compression = u32(30);
    const int32_t w = (int32_t)u32(18), h = (int32_t)u32(22);
    if (w <= 0 || h == 0 || (bpp != 32 && bpp != 24)) return p;
    uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
    if (bpp == 32 && compression == 3)
        for (int i = 0; i < 3; i++)
            masks[i] = u32(54 + 4 * (size_t)i);
    const size_t stride = ((size_t)w * (bpp / 8) + 3) & ~(size_t)3, rows = (size_t)(h < 0 ? -h : h);
    if (offset + stride * rows > d.size()) return p;
    p.width = w;
    p.height = (int)rows;
    p.rgb.resize((size_t)w * rows * 3);
    for (size_t y = 0; y < rows; y++) {
        const size_t src = h > 0 ? rows - 1 - y : y;
        for (int x = 0; x < w; x++) {
            const uint8_t *px = (const uint8_t *)d.data() + offset + src * stride + (size_t)x * (bpp / 8);
            uint32_t v =
                (uint32_t)px[0] | px[1] << 8 | px[2] << 16 | (bpp == 32 ? (uint32_t)px[3] << 24 : 0u);
            for (int c = 0; c < 3; c++) {
                uint32_t m = masks[c], shift = 0;
                while (m && !(m & 1))
                    m >>= 1, shift++;
                p.rgb[(y * (size_t)w + (size_t)x) * 3 + (size_t)c] = (uint8_t)((v >> shift) & 0xFF);
            }
        }
    }
    return p;
}

// The native reference: RGBA rows top down, as sample_native_frame writes them.
picture read_rgba(const fs::path &path, int width, int height) {
    picture p;
    std::string d = read_file(path);
    if (d.size() != (size_t)width * (size_t)height * 4) return p;
    p.width = width;
    p.height = height;
    p.rgb.resize((size_t)width * (size_t)height * 3);
    for (size_t i = 0; i < (size_t)width * (size_t)height; i++)
        for (int c = 0; c < 3; c++)
            p.rgb[i * 3 + (size_t)c] = (uint8_t)d[i * 4 + (size_t)c];
    return p;
}

// How far two pictures of one size differ: the share of pixels off by more than 24 in some
// channel, and the mean absolute difference per channel.
struct difference {
    double share_off, mean;
};
difference compare(const picture &a, const picture &b) {
    size_t off = 0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            int d = std::abs((int)a.rgb[i + (size_t)c] - (int)b.rgb[i + (size_t)c]);
            worst = std::max(worst, d);
            sum += d;
        }
        off += worst > 24;
    }
    const double n = (double)a.rgb.size() / 3;
    return {(double)off / n, sum / (n * 3)};
}

// Mean brightness of the columns x0..x1 in the lower half (the hills, always drawn).
double brightness(const picture &p, int x0, int x1) {
    double sum = 0;
    for (int y = p.height / 2; y < p.height; y++)
        for (int x = x0; x < x1; x++)
            sum += (double)p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2];
    return sum / ((double)(x1 - x0) * (p.height - p.height / 2) * 3);
}

// The largest region of pure black pixels (joined by their sides), in pixels.
size_t largest_black_region(const picture &p) {
    std::vector<uint8_t> seen((size_t)p.width * (size_t)p.height);
    auto black = [&](size_t i) { return !p.rgb[i * 3] && !p.rgb[i * 3 + 1] && !p.rgb[i * 3 + 2]; };
    size_t largest = 0;
    std::vector<size_t> todo;
    for (size_t start = 0; start < seen.size(); start++) {
        if (seen[start] || !black(start)) continue;
        size_t size = 0;
        seen[start] = 1;
        todo.push_back(start);
        while (!todo.empty()) {
            const size_t i = todo.back();
            todo.pop_back();
            size++;
            const size_t x = i % (size_t)p.width;
            const size_t next[4] = {x > 0 ? i - 1 : i, x + 1 < (size_t)p.width ? i + 1 : i,
                                    i >= (size_t)p.width ? i - (size_t)p.width : i, i + (size_t)p.width};
            for (size_t n : next)
                if (n < seen.size() && !seen[n] && black(n)) {
                    seen[n] = 1;
                    todo.push_back(n);
                }
        }
        largest = std::max(largest, size);
    }
    return largest;
}

// The title screen has no black patch: its darkest parts (the hills, the vignette) stay above
// black and its text shadows are translucent. A patch as large as the square of the title's font
// size (132 pixels at 720 high) is a fault of the drawing, as was the grain's, which blackened a
// wedge in the top right corner that grew with the time.
void expect_no_black_patch(const picture &p) {
    const size_t glyph = (size_t)(132 * p.height / 720);
    EXPECT_LT(largest_black_region(p), glyph * glyph) << p.width << "x" << p.height;
}

constexpr int TITLE_FRAMES = 120;

class Window : public testing::Test {
  protected:
    static fs::path data;
    static fs::path game() { return data / "VellumoorRecomp/game"; }
    static fs::path settings() { return data / "VellumoorRecomp/vmr_settings.ini"; }

    static ShellRun program(const std::string &args, const std::string &video = "offscreen",
                            const std::string &exe = VMR_APP_DIR "/VellumoorRecomp") {
        return program_run(data.string(), args, video, exe);
    }

    static void SetUpTestSuite() {
        data = fs::temp_directory_path() / ("vmr_window_" + std::to_string(getpid()));
        ShellRun r = install_sample(data.string());
        ASSERT_EQ(r.status, 0) << r.output;
        // Every achievement counts as earned before, so no toast covers the pictures compared here.
        std::ofstream record(game() / "achievements.txt", std::ios::binary);
        int count = 0;
        const rt_achievement *table = rt_achievements(&count);
        for (int i = 0; i < count; i++)
            record << "2026-01-01 00:00  " << table[i].id << "\r\n";
    }
    static void TearDownTestSuite() {
        if (!HasFailure()) fs::remove_all(data);
    }

    static void write_settings(const std::string &text) { std::ofstream(settings()) << text; }
    void TearDown() override { fs::remove(settings()); }

    // A paced windowed run of the title screen: the game's texture thread has long finished
    // when the last frame is read back.
    static picture title_shot(const std::string &extra, ShellRun *run = nullptr,
                              const std::string &driver = "offscreen") {
        fs::path shot = data / "shot.bmp", save = data / "fresh-save";
        fs::remove(shot);
        fs::remove_all(save); // the title screen of a first start, as the native reference plays it
        ShellRun r = program("--play --frames " + std::to_string(TITLE_FRAMES) +
                                 " --novsync --max-rate 60 --test-save '" + save.string() +
                                 "' --screenshot '" + shot.string() + "' " + extra,
                             driver);
        if (run) *run = r;
        return read_bmp(shot);
    }
    static std::string log() { return read_file(game() / "vmr_runtime.log"); }
    // Shell commands for interactive_run that wait until the intro film is over: a key pressed
    // while it plays skips it instead of reaching the game.
    static std::string after_the_film() {
        return "for i in $(seq 150); do grep -q \"scene: intro -> title\" \"$log\" && break; sleep 0.1; done";
    }

    // Shell commands for interactive_run's `before` that start a window manager (openbox) and
    // wait until it has started.
    static std::string window_manager() {
        const fs::path ready = data / "wm-ready";
        fs::remove(ready);
        return "openbox --sm-disable --startup \"touch " + ready.string() + "\" & for i in $(seq 300); do [ -e " +
               ready.string() + " ] && break; sleep 0.1; done";
    }
    // Shell commands for interactive_run's `then` that wait until the log holds `text` `count` times.
    static std::string waiting(const std::string &text, int count = 1) {
        return "for i in $(seq 300); do [ $(grep -c \"" + text + "\" \"$log\") -ge " + std::to_string(count) +
               " ] && break; sleep 0.1; done";
    }

    // An interactive run (no frame limit) that ends the way a user's does: a quit event, which
    // SDL makes of the SIGTERM sent once the first frame is logged.
    // An interactive run that runs `before`, starts the program, waits for the first frame, runs
    // `then` (shell commands that may use $pid and $log; no single quotes), and ends the program
    // with SIGTERM.
    static ShellRun interactive_run(const std::string &driver, const std::string &args,
                                    const std::string &then = ":", const std::string &before = ":") {
        fs::remove(game() / "vmr_runtime.log");
        return shell_run(
            "cd / && XDG_DATA_HOME='" + data.string() + "' SDL_AUDIO_DRIVER=dummy SDL_VIDEO_DRIVER=" +
            driver + " sh -c '" + before + "; \"$0\" --play " + args +
            " & pid=$!; log=\"$1\"; "
            "for i in $(seq 600); do grep -q \"first frame rendered\" \"$log\" 2>/dev/null && break; "
            "sleep 0.1; done; " +
            then + "; kill -TERM $pid; wait $pid' '" VMR_APP_DIR "/VellumoorRecomp' '" +
            (game() / "vmr_runtime.log").string() + "' 2>&1");
    }
};
fs::path Window::data;

// The same frame of the game built natively for the host, drawn by the same driver at a game
// size, on a fresh save. Kept per size: each takes a few seconds.
picture native_title(int width = 1280, int height = 720) {
    static std::map<std::pair<int, int>, picture> cache;
    picture &cached = cache[{width, height}];
    if (cached.width) return cached;
    fs::path save = fs::temp_directory_path() / ("vmr_native_" + std::to_string(getpid()));
    fs::remove_all(save);
    fs::create_directories(save);
    fs::path out = save / "frame.rgba";
    std::string cmd = "cd / && SDL_VIDEO_DRIVER=offscreen '" VMR_TEST_BIN_DIR
                      "/sample_native_frame' '" VMR_APP_DIR "/sample/vellumoor-sample.apk' '" +
                      save.string() + "/' " + std::to_string(TITLE_FRAMES) + " '" + out.string() + "' " +
                      std::to_string(width) + "x" + std::to_string(height) + " 2>&1";
    ShellRun r = shell_run(cmd);
    EXPECT_EQ(r.status, 0) << r.output;
    cached = read_rgba(out, width, height);
    fs::remove_all(save);
    return cached;
}

// A picture scaled the way the render target is shown: by a whole factor up (nearest: each
// pixel repeated) or down by half (linear sampling at half size averages each 2x2 block).
picture scaled(const picture &p, int up, bool halve) {
    picture out;
    out.width = halve ? p.width / 2 : p.width * up;
    out.height = halve ? p.height / 2 : p.height * up;
    out.rgb.resize((size_t)out.width * (size_t)out.height * 3);
    for (int y = 0; y < out.height; y++)
        for (int x = 0; x < out.width; x++)
            for (int c = 0; c < 3; c++) {
                uint8_t &v = out.rgb[((size_t)y * (size_t)out.width + (size_t)x) * 3 + (size_t)c];
                if (halve)
                    v = (uint8_t)((p.at(2 * x, 2 * y)[c] + p.at(2 * x + 1, 2 * y)[c] +
                                   p.at(2 * x, 2 * y + 1)[c] + p.at(2 * x + 1, 2 * y + 1)[c] + 2) /
                                  4);
                else
                    v = p.at(x / up, y / up)[c];
            }
    return out;
}

TEST_F(Window, TitleScreenMatchesTheGameBuiltNatively) {
    ShellRun run;
    picture shot = title_shot("", &run);
    ASSERT_EQ(shot.width, 1280) << run.output;
    ASSERT_EQ(shot.height, 720);
    picture native = native_title();
    ASSERT_EQ(native.width, 1280);
    difference d = compare(shot, native);
    // The same GL calls on the same driver; only the guest's own floating-point rounding (fused
    // multiply-adds on Arm) may move an edge by a pixel.
    EXPECT_LT(d.share_off, 0.002) << "mean difference " << d.mean;
    EXPECT_LT(d.mean, 0.5);
    // Not a blank frame: the sky is lit, the hills below are dark.
    EXPECT_GT(brightness(shot, 0, 1280), 40);
    expect_no_black_patch(shot);
    EXPECT_NE(log().find("GL: using the driver's OpenGL ES\n"), std::string::npos);
    EXPECT_NE(log().find("screenshot saved to"), std::string::npos);
    // The window's icon came from the APK and is kept for later runs.
    const std::string icon = read_file(game() / "icon.png");
    ShellRun entry =
        shell_run("python3 -c \"import zipfile,sys; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1])"
                  ".read('res/mipmap-xxxhdpi-v4/icon.png'))\" '" VMR_APP_DIR "/sample/vellumoor-sample.apk'");
    EXPECT_FALSE(icon.empty());
    EXPECT_EQ(icon, entry.output);
}

TEST_F(Window, UnderXvfbWithTheX11Driver) {
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    ShellRun r;
    picture p = title_shot("", &r, "x11 xvfb-run -a -s '-screen 0 1920x1080x24'");
    ASSERT_EQ(p.width, 1280) << r.output;
    EXPECT_NE(log().find("screenshot saved to"), std::string::npos);
    difference d = compare(p, native_title());
    EXPECT_LT(d.share_off, 0.002) << "mean difference " << d.mean;
}

TEST_F(Window, RenderScaleAndPixelFilter) {
    struct row {
        const char *name;
        int scale, filter;
        const char *log_line; // null: no render target at all
        double share_off;     // of the pixels against the native picture shown the same way
    } rows[] = {
        {"scale 100", 100, 1, nullptr, 0.002},
        {"scale 50 nearest", 50, 1, "render scale 50%: game renders at 640x360", 0.002},
        {"scale 200 linear", 200, 0, "render scale 200%: game renders at 2560x1440", 0.002},
        {"scale 50 linear", 50, 0, "render scale 50%: game renders at 640x360", 0.05},
    };
    for (const row &r : rows) {
        write_settings("[display]\npixel_filter=" + std::to_string(r.filter) + "\n");
        ShellRun run;
        picture shot = title_shot("--scale " + std::to_string(r.scale), &run);
        ASSERT_EQ(shot.width, 1280) << r.name << run.output;
        const std::string text = log();
        if (r.log_line)
            EXPECT_NE(text.find(r.log_line), std::string::npos) << r.name << text;
        else
            EXPECT_EQ(text.find("render scale"), std::string::npos) << r.name;
        picture native = r.scale == 100  ? native_title()
                         : r.scale == 50 ? scaled(native_title(640, 360), 2, false)
                                         : scaled(native_title(2560, 1440), 1, true);
        difference d = compare(shot, native);
        EXPECT_LT(d.share_off, r.share_off) << r.name << ", mean difference " << d.mean;
        // Nearest filtering at half size shows 2x2 blocks of one colour; linear filtering does not.
        size_t uneven = 0, blocks = 0;
        for (int y = 0; y + 1 < shot.height; y += 2)
            for (int x = 0; x + 1 < shot.width; x += 2, blocks++)
                uneven += memcmp(shot.at(x, y), shot.at(x + 1, y), 3) ||
                          memcmp(shot.at(x, y), shot.at(x, y + 1), 3) ||
                          memcmp(shot.at(x, y), shot.at(x + 1, y + 1), 3);
        if (r.scale == 50 && r.filter == 1)
            EXPECT_EQ(uneven, 0u) << r.name;
        else
            EXPECT_GT(uneven, blocks / 10) << r.name;
    }
}

TEST_F(Window, VeryWideWindowsArePillarboxed) {
    struct row {
        int width, height;
        int bar; // black columns on each side
    } rows[] = {{3840, 1440, 192}, {3440, 1440, 0}};
    for (const row &r : rows) {
        fs::path shot = data / "wide.bmp";
        fs::remove(shot);
        ShellRun run =
            program("--play --frames 60 --novsync --max-rate 60 --size " + std::to_string(r.width) + "x" +
                    std::to_string(r.height) + " --screenshot '" + shot.string() + "'");
        picture p = read_bmp(shot);
        ASSERT_EQ(p.width, r.width) << run.output;
        EXPECT_NE(log().find(r.bar ? "resized to 3456x1440" : "resized to 3440x1440"), std::string::npos);
        if (r.bar) {
            EXPECT_EQ(brightness(p, 0, r.bar), 0) << "left bar";
            EXPECT_EQ(brightness(p, r.width - r.bar, r.width), 0) << "right bar";
        }
        // The game fills the view up to its edges.
        EXPECT_GT(brightness(p, r.bar, r.bar + 8), 3);
        EXPECT_GT(brightness(p, r.width - r.bar - 8, r.width - r.bar), 3);
    }
}

TEST_F(Window, AntiAliasingOnlyAtFullScale) {
    write_settings("[display]\nmsaa=4\n");
    struct row {
        int scale;
        const char *line;
    } rows[] = {{100, "GL: using the driver's OpenGL ES with MSAA\n"},
                {50, "GL: using the driver's OpenGL ES\n"}};
    for (const row &r : rows) {
        ShellRun run = program("--play --frames 3 --novsync --scale " + std::to_string(r.scale));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(log().find(r.line), std::string::npos) << r.scale << log();
    }
}

// ANGLE comes as two libraries beside the executable: without them it is not offered, and a
// settings file or a command line that names it plays on the driver's OpenGL ES with one line
// that says so (not a fatal error that blames the driver); a copy of the program folder's
// executable with Mesa's own libraries standing in for them shows the ANGLE path works.
TEST_F(Window, RendererAttempts) {
    fs::path folder = data / "program";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(VMR_APP_DIR "/VellumoorRecomp", folder / "VellumoorRecomp");
    const std::string exe = (folder / "VellumoorRecomp").string();

    const std::string fallback = "GL: renderer \"angle\" is not available here; using the driver's OpenGL ES\n";
    struct row {
        const char *settings, *args;
        std::vector<std::string> lines;
    } missing[] = {
        {"[display]\nmsaa=4\nrenderer=angle\n", "", {fallback, "GL: using the driver's OpenGL ES with MSAA"}},
        {"[display]\nmsaa=4\n", " --renderer angle", {fallback, "GL: using the driver's OpenGL ES with MSAA"}},
        {"[display]\nmsaa=4\n", " --renderer native", {"GL: using the driver's OpenGL ES with MSAA"}},
    };
    for (const row &r : missing) {
        SCOPED_TRACE(std::string(r.settings) + r.args);
        write_settings(r.settings);
        ShellRun run = program(std::string("--play --frames 3 --novsync") + r.args, "offscreen", exe);
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string text = log();
        size_t at = 0;
        for (const std::string &line : r.lines) {
            at = text.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << text;
            if (at == std::string::npos) break;
        }
        EXPECT_EQ(text.find("ANGLE"), std::string::npos) << text;
        EXPECT_EQ(text.find("FATAL"), std::string::npos) << text;
    }

    for (const char *lib : {"libEGL.so", "libGLESv2.so"}) {
        fs::path real = fs::canonical(fs::path("/usr/lib/x86_64-linux-gnu") / lib);
        fs::create_symlink(real, folder / lib);
    }
    ShellRun run = program("--play --frames 3 --novsync --renderer angle", "offscreen", exe);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(log().find("GL: using ANGLE OpenGL ES with MSAA"), std::string::npos) << log();
}

// An interactive run (no frame limit) stores its window's position when it ends, and starts at a
// stored position that lies on a display. SIGTERM reaches the game as a quit event, and the run
// ends quietly: the game's threads still running leave no "Leaked thread" report from SDL.
TEST_F(Window, InteractiveRunsRememberTheWindowPosition) {
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    struct row {
        int x, y;
        bool kept; // on the 1920x1080 screen: the window opens there and the same is stored
    } rows[] = {{100, 80, true}, {5000, 5000, false}};
    for (const row &r : rows) {
        write_settings("[display]\nwin_x=" + std::to_string(r.x) + "\nwin_y=" + std::to_string(r.y) + "\n");
        ShellRun run = interactive_run("x11 xvfb-run -a -s '-screen 0 1920x1080x24'", "--size 640x360");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(log().find("exiting after"), std::string::npos) << log();
        EXPECT_EQ(run.output.find("Leaked"), std::string::npos) << run.output;
        const std::string saved = read_file(settings());
        const bool same = saved.find("win_x=" + std::to_string(r.x) + "\n") != std::string::npos &&
                          saved.find("win_y=" + std::to_string(r.y) + "\n") != std::string::npos;
        EXPECT_EQ(same, r.kept) << saved;
        EXPECT_NE(saved.find("win_x="), std::string::npos) << saved;
    }
}

// Alt+Enter pressed on a real keyboard (xdotool's XTEST events under Xvfb, with a window manager
// to carry out the switch, as on a desktop) switches the window to fullscreen: the game is given
// the screen's size, and pressed again it is windowed at its old size. A run that ends
// fullscreen stores no window position.
TEST_F(Window, AltEnterSwitchesFullscreenAndBack) {
    if (system("(command -v xvfb-run && command -v xdotool && command -v openbox) >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or openbox is not installed";
    const std::string wm = window_manager();
    const std::string press =
        "xdotool search --sync --onlyvisible --pid $pid --name . windowfocus --sync key alt+Return";
    const std::string screen = "x11 xvfb-run -a -s \"-screen 0 1920x1080x24\"";
    write_settings("");
    ShellRun run =
        interactive_run(screen, "--size 640x360", press + "; " + waiting("NativeResized(1920x1080)"), wm);
    EXPECT_EQ(run.status, 0) << run.output;
    std::string text = log();
    EXPECT_NE(text.find("NativeResized(1920x1080)"), std::string::npos) << text << run.output;
    EXPECT_EQ(read_file(settings()).find("win_x"), std::string::npos);

    run = interactive_run(screen, "--size 640x360",
                          press + "; " + waiting("NativeResized(1920x1080)") + "; sleep 0.5; " + press +
                              "; " + waiting("NativeResized(640x360)", 2),
                          wm);
    EXPECT_EQ(run.status, 0) << run.output;
    text = log();
    const size_t full = text.find("NativeResized(1920x1080)");
    EXPECT_NE(full, std::string::npos) << text;
    EXPECT_NE(text.find("NativeResized(640x360)", full), std::string::npos) << text;
    EXPECT_NE(read_file(settings()).find("win_x"), std::string::npos);
}

// Real key presses and clicks (xdotool's XTEST events under Xvfb) reach the game: Space on the
// title screen, or a click on it, opens the level select map.
TEST_F(Window, KeysAndClicksFromTheXServerReachTheGame) {
    if (system("(command -v xvfb-run && command -v xdotool) >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    const std::string screen = "x11 xvfb-run -a -s \"-screen 0 1280x720x24\"";
    const std::string window = "xdotool search --sync --onlyvisible --pid $pid --name . windowfocus --sync";
    // The title screen, once it takes input (a new scene ignores input for a moment).
    const std::string title =
        "for i in $(seq 300); do grep -q \"scene title takes input\" \"$log\" && break; sleep 0.1; done";
    // Then the map, or for an unbound key the Left key sent after it (logged with -v, so the key
    // before it has been handled too), which does nothing on the title screen.
    const std::string map =
        "for i in $(seq 300); do grep -q -e \"Level Select\" -e \"input: key 21 up\" \"$log\" && break; "
        "sleep 0.1; done";
    const struct {
        const char *what, *input;
        bool opens;
    } rows[] = {{"the Space key", "key space", true},
                {"a click", "mousemove --window %1 320 180 click 1", true},
                {"an unbound key", "key k key Left", false}};
    for (const auto &row : rows) {
        write_settings("");
        fs::remove_all(game() / "save");
        ShellRun run =
            interactive_run(screen, "--size 640x360 -v", title + "; " + window + " " + row.input + "; " + map);
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string text = log();
        EXPECT_EQ(text.find("Level Select") != std::string::npos, row.opens) << row.what << "\n"
                                                                             << text << run.output;
    }
}

// Scripted pad input plays through the test controller, a virtual gamepad that the program
// handles like any other: "a" on the title opens the map; an unknown button or axis plays nothing.
TEST_F(Window, ScriptedPadInputReachesTheGame) {
    const struct {
        const char *pad;
        bool opens;
    } rows[] = {{"120:a:10", true}, {"120:nosuchbutton:10", false}, {"120:nosuchaxis=30000:10", false}};
    for (const auto &row : rows) {
        fs::remove_all(game() / "save");
        ShellRun run = program(std::string("--play --frames 240 --novsync --pad ") + row.pad);
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string text = log();
        EXPECT_NE(text.find("controller connected: Vellumoor Recomp test controller (type "),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Level Select") != std::string::npos, row.opens) << row.pad << "\n" << text;
    }
}

// The right stick pans the zoomed-out map by a finger that moves with game time: in a fixed-step
// run each step moves it by the step's length, so --step 30 moves it twice as far per step as
// --step 60.
TEST_F(Window, MapPanMovesByTheStepLength) {
    // The pan finger's moves along x, per step, from the verbose log: the finger put down at the
    // map's centre after the zoom.
    auto pan_per_step = [](int step) {
        fs::remove_all(game() / "save");
        ShellRun run = program("--play --frames 300 --novsync -v --step " + std::to_string(step) +
                               " --pad 120:a:10 --pad 200:y:5 --pad 240:rightx=30000:30");
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string text = log();
        const size_t down = text.find(" at 640.0,360.0", text.find("map zoomed out"));
        std::vector<float> xs;
        for (size_t at = text.find("input: NativePointerMove", down); down != std::string::npos &&
                                                                       at != std::string::npos;
             at = text.find("input: NativePointerMove", at + 1)) {
            float x = 0, y = 0;
            int id = 0;
            if (sscanf(text.c_str() + at, "input: NativePointerMove %d at %f,%f", &id, &x, &y) == 3) xs.push_back(x);
        }
        // Eight steps, all before the finger reaches the map's edge (the log rounds to 0.1 px).
        EXPECT_GE(xs.size(), 9u) << text;
        return xs.size() >= 9 ? (xs[0] - xs[8]) / 8 : 0.0f;
    };
    const float at60 = pan_per_step(60), at30 = pan_per_step(30);
    // 1100 px per second at full deflection on a 720 px high game, less the stick's dead zone.
    EXPECT_NEAR(at60, 16.27f, 0.05f);
    EXPECT_NEAR(at30, 2 * at60, 0.05f);
}

// Switching to another window and back, and minimising the window and restoring it, reach the
// game once per change as deactivate and activate (a real window manager moves the focus): the
// sample game writes its save when it is deactivated.
TEST_F(Window, FocusAndMinimiseDeactivateAndActivateTheGame) {
    if (system("(command -v xvfb-run && command -v xdotool && command -v openbox && command -v xmessage) "
               ">/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run, xdotool, openbox or xmessage is not installed";
    const std::string wm = window_manager();
    const std::string game_window =
        "win=$(xdotool search --sync --onlyvisible --pid $pid --name . | head -1); xdotool windowactivate --sync $win";
    const std::string other = "xmessage -name vmr-other other & other=$!; xdotool search --sync --onlyvisible "
                              "--classname vmr-other windowactivate --sync";
    write_settings("");
    fs::remove_all(game() / "save");
    ShellRun run = interactive_run(
        "x11 xvfb-run -a -s \"-screen 0 1280x720x24\"", "--size 640x360",
        game_window + "; " + other + "; " + waiting("NativeDeactivate", 1) + "; xdotool windowactivate --sync $win; " +
            waiting("NativeActivate", 1) + "; xdotool windowminimize --sync $win; " +
            waiting("NativeDeactivate", 2) + "; xdotool windowactivate --sync $win; " +
            waiting("NativeActivate", 2) + "; kill $other",
        wm);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string text = log();
    auto count = [&](const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    // The start's activation, then two changes each way, in turn.
    EXPECT_EQ(count("] deactivated"), 2) << text;
    EXPECT_EQ(count("] activated"), 3) << text;
    size_t at = text.find("] activated");
    for (int change = 0; change < 2 && at != std::string::npos; change++) {
        const size_t off = text.find("] deactivated", at);
        const size_t saved = text.find("save: written", off);
        const size_t on = text.find("] activated", off);
        ASSERT_NE(on, std::string::npos) << text;
        EXPECT_LT(saved, on) << "no save between deactivate and activate\n" << text;
        at = on;
    }
    EXPECT_FALSE(read_file(game() / "save" / "vellumoor.sav").empty());
}

// With -v the program logs what reaches the game: real key presses and a click arrive as Android
// key codes and finger 0 in game pixels, in the order they were made (a 1280x720 window at half
// render scale: the game is 640x360, so the click at (640, 360) is the game's (320, 180)).
TEST_F(Window, RealInputArrivesAsAndroidCodesInOrder) {
    if (system("(command -v xvfb-run && command -v xdotool) >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    const std::string window = "xdotool search --sync --onlyvisible --pid $pid --name . windowfocus --sync";
    write_settings("");
    ShellRun run =
        interactive_run("x11 xvfb-run -a -s \"-screen 0 1920x1080x24\"", "--size 1280x720 --scale 50 -v",
                        after_the_film() + "; " + window +
                            " key Left key d keydown Left keydown a keyup Left keyup a key r; " +
                            window + " mousemove --window %1 640 360 click 1; sleep 1");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string text = log();
    const char *const expected[] = {
        "input: key 21 down",
        "input: key 21 up",
        "input: key 22 down",
        "input: key 22 up",
        "input: key 21 down",
        "input: key 21 up", // Left and A held together: one press
        "input: key 102 down",
        "input: key 102 up",
        "input: NativePointerDown 0 at 320.0,180.0",
        "input: NativePointerUp 0 at 320.0,180.0",
    };
    size_t at = 0;
    for (const char *line : expected) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + 1;
    }
    EXPECT_EQ(text.find("input: key", at), std::string::npos) << "more keys than were pressed:\n" << text;
}

// The sample game played from the keyboard through the X server, every action it has: select on
// the title, zoom the map (the action's tap on the map's corner), select a level, move, restart
// it and back out to the map. Each key waits until the scene takes input (a new scene ignores
// it for its first half second of game time, which a busy machine stretches), and each step waits
// for the game's own answer in the log.
TEST_F(Window, TheSampleGameIsPlayedFromTheKeyboard) {
    if (system("(command -v xvfb-run && command -v xdotool) >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    auto then = [](const std::string &keys, const std::string &answer) {
        // The newest scene takes input: its "takes input" line follows its "scene: " line.
        return "for i in $(seq 300); do grep -E \"scene: |takes input\" \"$log\" | tail -n 1 | "
               "grep -q \"takes input\" && break; sleep 0.1; done; "
               "xdotool search --sync --onlyvisible --pid $pid --name . windowfocus --sync key " +
               keys + "; for i in $(seq 300); do grep -q \"" + answer +
               "\" \"$log\" && break; sleep 0.1; done; "
               // and a tap the key made (zoom is a tap on the map's corner, held for a few frames,
               // which a second press during it does not repeat) has been let go
               "for i in $(seq 300); do [ $(grep -c NativePointerDown \"$log\") -eq "
               "$(grep -c NativePointerUp \"$log\") ] && break; sleep 0.1; done";
    };
    const struct {
        const char *keys, *answer;
    } steps[] = {
        {"space", "scene: title -> map"}, {"z", "map zoomed out"},
        {"z", "map zoomed in"},           {"Return", "scene: map -> level"},
        {"r", "restarting level 1"},      {"Escape", "leaving level 1 for the map"},
    };
    std::string script = after_the_film();
    for (const auto &step : steps)
        script += "; " + then(step.keys, step.answer);
    fs::remove_all(game() / "save");
    write_settings("");
    ShellRun run = interactive_run("x11 xvfb-run -a -s \"-screen 0 1280x720x24\"", "--size 640x360 -v", script);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string text = log();
    size_t at = 0;
    for (const auto &step : steps) {
        const size_t found = text.find(step.answer, at);
        ASSERT_NE(found, std::string::npos) << "no answer to " << step.keys << ": " << step.answer << "\n"
                                            << text;
        at = found + 1;
    }
}

// The fullscreen setting applies to interactive runs: the game is given the display's size (the
// offscreen driver's display is 1024x768), and a fullscreen window's position is not stored.
TEST_F(Window, FullscreenStartGivesTheGameTheDisplaysSize) {
    write_settings("[display]\nfullscreen=1\n");
    ShellRun run = interactive_run("offscreen", "");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(log().find("NativeInit(1024x768)"), std::string::npos) << log();
    EXPECT_EQ(read_file(settings()).find("win_x"), std::string::npos);
}

TEST_F(Window, TitleGrabCapturesTheTitleWithoutTouchingTheSave) {
    fs::path save = game() / "save", out = game() / "cache/launcher_title.png";
    fs::create_directories(save);
    std::ofstream(save / "vellumoor.sav") << "the user's own save";
    ShellRun run = program("--grab-title");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(save / "vellumoor.sav"), "the user's own save");
    // The game played on the copy (and wrote its own save there).
    EXPECT_TRUE(fs::exists(game() / "cache/title-save/vellumoor.sav"));
    const std::string title_log = read_file(game() / "cache/title.log");
    EXPECT_NE(title_log.find("title art saved (mean brightness "), std::string::npos) << title_log;
    rt_bitmap *image = rt_image_load(out.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 1920);
    EXPECT_EQ(image->height, 864);
    double sum = 0;
    picture art;
    art.width = image->width;
    art.height = image->height;
    for (int i = 0; i < image->width * image->height; i++) {
        uint32_t v = image->pixels[i];
        EXPECT_EQ(v >> 24, 0xFFu);
        if ((v >> 24) != 0xFF) break;
        sum += (double)((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF);
        for (int shift : {16, 8, 0})
            art.rgb.push_back((uint8_t)(v >> shift));
    }
    EXPECT_GT(sum / (image->width * image->height * 3.0), 25);
    ASSERT_EQ(art.rgb.size(), (size_t)art.width * (size_t)art.height * 3);
    expect_no_black_patch(art);
    rt_image_free(image);
    fs::remove_all(save);
}

} // namespace
