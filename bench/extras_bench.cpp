// The extras' cost per frame on the real Mesa GL ES driver (SDL's offscreen video driver), at
// 1280x720, against the 16.7 ms budget of a 60 Hz frame, each finished with glFinish so the
// driver's work counts:
//  - the speedrun timer with two achievement toasts (goal: <= 3 % of the budget);
//  - the achievements menu open over 31 rows with their icons (goal: <= 10 %);
//  - a screenshot request: the read-back and hand-over that the frame loop pays (goal: within
//    one budget), against the PNG encoding and writing that the worker does off the loop.
// For scale, the same run measures the present of a game frame (one full-window copy). The
// machine may be shared, so every figure is the fastest of several rounds.
#include <SDL3/SDL.h>
#define GL_GLES_PROTOTYPES 0
#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "gfx/gfx.h"
#include "os/os.h"
#include "store/store.h"

namespace {

constexpr int W = 1280, H = 720;
constexpr double BUDGET_MS = 1000.0 / 60;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void *proc(const char *name) { return (void *)SDL_GL_GetProcAddress(name); }

// The fastest mean of `n` calls over several rounds.
template <typename F> double best_ms(int rounds, int n, F &&fn) {
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        const double t0 = now_ms();
        for (int i = 0; i < n; i++)
            fn();
        best = std::min(best, (now_ms() - t0) / n);
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    namespace fs = std::filesystem;
    const fs::path data = fs::temp_directory_path() / ("extras_bench_" + std::to_string(getpid()));
    fs::create_directories(data / "game");
    os_paths_set(VMR_APP_DIR, data.c_str()); // the sample game's icons are in the program folder

    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!SDL_Init(SDL_INIT_VIDEO)) return fprintf(stderr, "SDL_Init: %s\n", SDL_GetError()), 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window *window = SDL_CreateWindow("bench", W, H, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context || !rt_overlay_init(proc))
        return fprintf(stderr, "no GL ES context: %s\n", SDL_GetError()), 1;
    auto Finish = (PFNGLFINISHPROC)proc("glFinish");

    std::vector<uint8_t> frame((size_t)W * H * 4);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (uint8_t)(i * 131);
    const uint32_t game_frame = rt_overlay_texture(W, H, frame.data(), false);
    auto present = [&] {
        rt_overlay_begin(W, H);
        rt_overlay_copy(game_frame, 0, 0, W, H, 0, 1, 1, 0);
        rt_overlay_end();
    };
    const double present_ms = best_ms(rounds, 100, [&] { present(), Finish(); });

    rt_settings st = rt_settings_defaults();
    st.timer = 1;
    rt_features_init(st);
    for (int i = 0; i < 5000; i++)
        rt_features_step(1.0f / 60);
    // Fresh toasts expire after 4 s; the rounds are shorter than that, and each adds them anew.
    auto toasts = [] {
        rt_features_reset();
        rt_settings s = rt_settings_defaults();
        s.timer = 1;
        rt_features_init(s);
        rt_features_test_toast(0);
        rt_features_test_toast(5);
    };
    toasts();
    rt_features_frame(W, H); // loads the icons once
    double extras_ms = 1e300;
    for (int r = 0; r < rounds; r++) {
        toasts();
        extras_ms = std::min(extras_ms, best_ms(1, 100, [&] { rt_features_frame(W, H), Finish(); }));
    }

    rt_features_reset();
    rt_features_init(rt_settings_defaults());
    rt_features_achievements_open();
    rt_features_frame(W, H); // icons and badges once
    const double menu_ms = best_ms(rounds, 100, [&] { rt_features_frame(W, H), Finish(); });

    // One request at a time, as a player presses F12: the loop's part, then the worker's.
    rt_features_menu_input(0);
    double request_ms = 1e300, worker_ms = 1e300;
    for (int r = 0; r < rounds; r++) {
        present();
        Finish();
        const double t0 = now_ms();
        rt_features_screenshot(W, H);
        const double t1 = now_ms();
        features_screenshot_shutdown(); // waits for the file
        const double t2 = now_ms();
        request_ms = std::min(request_ms, t1 - t0);
        worker_ms = std::min(worker_ms, t2 - t1);
    }
    int written = 0;
    for (const auto &e : fs::directory_iterator(data / "screenshots"))
        written += e.path().extension() == ".png";

    printf("game frame present (full-window copy), for scale: %.3f ms\n", present_ms);
    printf("extras per frame, timer + two toasts: %.3f ms = %.2f %% of the 16.7 ms budget (goal <= 3 %%), "
           "%.2fx a present\n",
           extras_ms, 100 * extras_ms / BUDGET_MS, extras_ms / present_ms);
    printf(
        "achievements menu open, 31 rows: %.3f ms = %.2f %% of the budget (goal <= 10 %%), %.2fx a present\n",
        menu_ms, 100 * menu_ms / BUDGET_MS, menu_ms / present_ms);
    printf("screenshot request on the frame loop (read-back + hand-over): %.3f ms = %.1f %% of the budget "
           "(goal <= 100 %%); PNG encoding and writing on the worker: %.1f ms (%d files)\n",
           request_ms, 100 * request_ms / BUDGET_MS, worker_ms, written);
    rt_features_reset();
    fs::remove_all(data);
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
