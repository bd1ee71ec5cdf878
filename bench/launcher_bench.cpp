// The launcher's costs, with SDL's offscreen video driver:
//  - start to first painted frame: the program started without arguments (the launcher, game not
//    installed) until its first frame is presented, against a process that only starts SDL's
//    video and creates and shows a window (goal: <= 1.5x);
//  - one full repaint of a 1280 x 800 window (painted into the pixel buffer, uploaded, presented),
//    the slowest of the eight pages, against the 16.7 ms frame budget (goal: <= 50 %);
//  - the repaint a hover change or a scroll causes (goal: <= 25 % of the budget);
//  - while the sample game installs (chosen through a stand-in file dialog by the scripted
//    controller), the loop's longest turn (events handled, frame painted) against its longest
//    turn before, idle with the same controller (goal: <= 6x: the installer compiles on every
//    core meanwhile).
// The machine may be shared, so every figure is the fastest of several rounds, and repaints are
// counted in the painting thread's processor time (their wall time, which on a loaded machine
// mostly waits for the display server's turn, is printed beside it).
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "../tests/test_shell.h"
#include "gfx/gfx.h"
#include "launcher/launcher_internal.h"
#include "os/os.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
constexpr double FRAME_MS = 1000.0 / 60;

// This thread's processor time: the paint's own work, without the time the thread waits for the
// display server or for a turn on a busy machine.
double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Starts argv with the environment given, and measures until `marker` holds `text` (at most
// `limit_ms`).
double time_to_marker(const char *const *argv, const fs::path &marker, const char *text, double limit_ms = 20000) {
    fs::remove(marker);
    pid_t pid;
    const double start = now_ms();
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, (char *const *)argv, environ) != 0) return -1;
    double took = -1;
    while (now_ms() - start < limit_ms) {
        if (read_file(marker).find(text) != std::string::npos) {
            took = now_ms() - start;
            break;
        }
        usleep(200);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return took;
}

// The baseline process: SDL's video started and the window created and shown, then a marker.
int window_only(const char *marker) {
    if (!SDL_Init(SDL_INIT_VIDEO)) return 1;
    SDL_Window *w = SDL_CreateWindow("baseline", 980, 770, SDL_WINDOW_HIDDEN | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (!w) return 1;
    SDL_ShowWindow(w);
    SDL_PumpEvents();
    if (FILE *f = fopen(marker, "w")) {
        fputs("painted\n", f);
        fclose(f);
    }
    for (;;)
        SDL_Delay(1000);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && !strcmp(argv[1], "--window-only")) return window_only(argv[2]);
    setenv("SDL_VIDEO_DRIVER", "offscreen", 0); // x11 under xvfb-run measures the desktop's path
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    setenv("VMR_UPDATE_API", "http://127.0.0.1:1/latest", 0); // no release check leaves the machine
    const fs::path data = fs::temp_directory_path() / ("vmr_launcher_bench_" + std::to_string(getpid()));
    fs::create_directories(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path trace = data / "trace.txt", marker = data / "marker.txt";
    setenv("VMR_LAUNCHER_TRACE", trace.c_str(), 1);

    // Start to first frame, interleaved with the baseline.
    const char *launcher[] = {VMR_APP_DIR "/VellumoorRecomp", nullptr};
    const std::string self = argv[0];
    const char *baseline[] = {self.c_str(), "--window-only", marker.c_str(), nullptr};
    double best_launcher = 1e9, best_window = 1e9;
    for (int round = 0; round < 7; round++) {
        const double l = time_to_marker(launcher, trace, "paint page"),
                     b = time_to_marker(baseline, marker, "painted");
        if (l < 0 || b < 0) {
            fprintf(stderr, "launcher_bench: a start did not paint (launcher %.1f, window %.1f)\n", l, b);
            return 1;
        }
        best_launcher = std::min(best_launcher, l);
        best_window = std::min(best_window, b);
    }
    printf(
        "start to first painted frame: launcher %.1f ms against an SDL window alone %.1f ms: %.2fx (goal <= "
        "1.5x)\n",
        best_launcher, best_window, best_launcher / best_window);

    // An installation from the Play page's "Choose APK…", with the loop's longest turns traced.
    {
        const fs::path bin = data / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "zenity") << "#!/bin/sh\ncase \"$*\" in *--version*) echo 3.44.0; exit 0;; esac\n"
                                         "echo '" VMR_APP_DIR "/sample/vellumoor-sample.apk'\n";
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        const std::string path = bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
        setenv("PATH", path.c_str(), 1);
        setenv("SDL_FILE_DIALOG_DRIVER", "zenity", 1);
        // Idle turns first, then the focus shown on the side bar and moved up past its top to
        // the page's last control, "Choose APK…", which south presses.
        setenv("VMR_LAUNCHER_PAD", "wait,wait,wait,wait,wait,wait,dpup,dpup,a", 1);
        fs::remove_all(data / "VellumoorRecomp");
        const double took = time_to_marker(launcher, trace, "install-finished", 900000);
        double busy = -1, gap = -1, idle = -1;
        const std::string t = read_file(trace);
        const size_t done = t.find("install-finished 0 ");
        if (took < 0 || done == std::string::npos ||
            sscanf(t.c_str() + done,
                   "install-finished 0 longest-busy-ms %lf longest-motion-gap-ms %lf idle-longest-busy-ms %lf", &busy,
                   &gap, &idle) != 3 ||
            idle <= 0) {
            fprintf(stderr, "launcher_bench: the installation did not finish:\n%s\n", t.c_str());
            return 1;
        }
        printf("longest loop turn while installing: %.1f ms against %.1f ms idle: %.2fx (goal <= 6x)\n", busy, idle,
               busy / idle);
        unsetenv("VMR_LAUNCHER_PAD");
        unsetenv("SDL_FILE_DIALOG_DRIVER");
    }

    // Repaints in this process, on a 1280 x 800 window.
    unsetenv("VMR_LAUNCHER_TRACE");
    os_paths_init();
    if (!SDL_Init(SDL_INIT_VIDEO)) return 1;
    launcher_state &L = s_launcher;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0"); // as the launcher has it
    L.win = SDL_CreateWindow("bench", 1280, 800, 0);
    L.ren = L.win ? SDL_CreateRenderer(L.win, SDL_SOFTWARE_RENDERER) : nullptr;
    if (!L.ren) {
        fprintf(stderr, "launcher_bench: no renderer: %s\n", SDL_GetError());
        return 1;
    }
    L.K = L.density = 1;
    launcher_load_fonts();
    L.opt = L.opt_saved = rt_settings_defaults();
    L.capturing = L.drop_open = L.saves_sel = L.ach_icon_px = -1;
    // Title art as the capture makes it, so that the banner is the scaled picture.
    L.title_src = rt_image_new(1920, 864);
    for (int i = 0; i < 1920 * 864; i++)
        L.title_src->pixels[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);

    // Each figure: the fastest of several rounds, in processor time (wall time in brackets).
    struct cost {
        double cpu = 1e9, wall = 1e9;
    };
    auto measure = [&](cost &c, void (*fn)()) {
        const double w = now_ms(), t = cpu_ms();
        fn();
        c.cpu = std::min(c.cpu, cpu_ms() - t);
        c.wall = std::min(c.wall, now_ms() - w);
    };
    cost worst_page{0, 0};
    int worst = 0;
    for (int p = 0; p < LAUNCHER_PAGES; p++) {
        L.page = p;
        launcher_paint(); // the page's caches (banner, icons, glyphs) are made once
        cost c;
        for (int i = 0; i < 15; i++)
            measure(c, launcher_paint);
        if (c.cpu > worst_page.cpu) worst_page = c, worst = p;
    }
    printf("full repaint at %dx%d (drawn, uploaded, presented): %.2f ms [%.2f ms wall] (slowest page, %d) "
           "against "
           "the %.1f ms frame: %.1f %% (goal <= 50 %%)\n",
           L.bb_w, L.bb_h, worst_page.cpu, worst_page.wall, worst, FRAME_MS, worst_page.cpu / FRAME_MS * 100);
    L.page = worst;
    cost drawing;
    for (int i = 0; i < 15; i++)
        measure(drawing, launcher_paint_buffer);
    printf("  of which drawing into the buffer %.2f ms [%.2f ms wall]\n", drawing.cpu, drawing.wall);

    // A hover change on the Display page's switch, and a scroll of the Achievements list: each
    // is one repaint with the caches warm.
    L.page = 1;
    cost hover, scroll;
    for (int i = 0; i < 15; i++) {
        L.hover = i % 2 ? 80 : 0;
        measure(hover, launcher_paint);
    }
    L.hover = 0;
    L.page = 6;
    for (int i = 0; i < 15; i++) {
        L.ach_scroll = i % 2;
        measure(scroll, launcher_paint);
    }
    printf("hover redraw: %.2f ms [%.2f ms wall], %.1f %% of the frame; scroll redraw: %.2f ms [%.2f ms "
           "wall], %.1f "
           "%% (goal <= 25 %%)\n",
           hover.cpu, hover.wall, hover.cpu / FRAME_MS * 100, scroll.cpu, scroll.wall,
           scroll.cpu / FRAME_MS * 100);
    fs::remove_all(data);
    return 0;
}
