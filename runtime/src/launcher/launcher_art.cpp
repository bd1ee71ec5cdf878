// The banner's title art: the program run in its capture mode in the background, which saves a
// picture of the game's title screen into the game folder's cache; the launcher then loads it.
#include "launcher/launcher_internal.h"

#include <SDL3/SDL.h>

#include "gfx/gfx.h"
#include "os/os.h"

namespace {

constexpr int GRAB_REACHED_LEVEL = 3; // the capture mode met a level before the title screen

char *art_path(char *buf) {
    char cache[OS_PATH_MAX];
    return os_join(buf, OS_PATH_MAX, rt_game_path(cache, "cache"), "launcher_title.png", nullptr);
}

int run_capture() {
    if (s_launcher.grab_cancel) return 1;
    const char *argv[] = {os_exe_path(), "--grab-title", nullptr};
    // The cancel flag is read by os_run between reads; a set flag kills the child.
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "the flag is read as a plain int");
    return os_run(argv, os_exe_dir(), nullptr, nullptr, (const volatile int *)&s_launcher.grab_cancel);
}

int grab_thread(void *) {
    int result = run_capture();
    if (result == GRAB_REACHED_LEVEL && !s_launcher.grab_cancel) result = run_capture();
    s_launcher.grabbing = 0;
    launcher_post(EV_TITLE_DONE, result, nullptr);
    return 0;
}

} // namespace

void launcher_load_title_art() {
    launcher_state &L = s_launcher;
    rt_image_free(L.title_src);
    rt_image_free(L.banner);
    L.title_src = L.banner = nullptr;
    char path[OS_PATH_MAX];
    if (os_exists(art_path(path))) L.title_src = rt_image_load(path);
    L.need_redraw = true;
}

void launcher_start_title_grab() {
    launcher_state &L = s_launcher;
    if (!rt_game_installed() || rt_game_needs_rebuild()) return;
    int idle = 0;
    if (!L.grabbing.compare_exchange_strong(idle, 1)) return;
    L.grab_cancel = 0;
    launcher_trace("title-art-start");
    SDL_Thread *t = SDL_CreateThread(grab_thread, "title-art", nullptr);
    if (t)
        SDL_DetachThread(t);
    else
        L.grabbing = 0;
    L.need_redraw = true;
}
