// Screenshots: the frame loop reads the window back, a worker thread encodes the PNG and writes it
// under a temporary name that is renamed into place, so no partial file ever has the final name.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "gfx/gfx.h"
#include "os/os.h"

constexpr int MAX_PENDING = 4; // pictures waiting for the worker; more fail at once
constexpr int MAX_DONE = 8;

struct shot {
    int width, height;
    uint8_t *rgba; // as read back: rows bottom first, bytes R, G, B, A
    char path[OS_PATH_MAX];
};

struct done {
    bool ok;
};

// The lock and condition are made once and kept for the life of the process: nothing is torn
// down at exit under a worker that may still be writing.
static struct {
    SDL_Mutex *lock;
    SDL_Condition *wake;
    SDL_Thread *worker; // null while not running
    bool quit;
    shot pending[MAX_PENDING];
    int n_pending;
    done finished[MAX_DONE];
    int n_finished;
} s_shot;

// Top row first, each pixel 0xFFRRGGBB (bytes B, G, R, 255): the layout the PNG writer takes.
// On failure, errno tells why.
static bool write_shot(const shot &s) {
    const size_t w = (size_t)s.width, h = (size_t)s.height;
    auto *argb = static_cast<uint32_t *>(malloc(w * h * 4));
    if (!argb) {
        errno = ENOMEM;
        return false;
    }
    for (size_t y = 0; y < h; y++) {
        const uint8_t *src = s.rgba + (h - 1 - y) * w * 4;
        uint32_t *dst = argb + y * w;
        for (size_t x = 0; x < w; x++, src += 4)
            dst[x] = 0xFF000000u | (uint32_t)src[0] << 16 | (uint32_t)src[1] << 8 | src[2];
    }
    char part[OS_PATH_MAX + 8];
    snprintf(part, sizeof part, "%s.part", s.path);
    bool ok = rt_image_save_png(part, s.width, s.height, argb) != 0;
    free(argb);
    if (ok && !os_rename(part, s.path)) {
        const int reason = errno;
        os_remove(part);
        errno = reason;
        ok = false;
    }
    return ok;
}

static int SDLCALL worker_main(void *) {
    SDL_LockMutex(s_shot.lock);
    for (;;) {
        while (s_shot.n_pending == 0 && !s_shot.quit)
            SDL_WaitCondition(s_shot.wake, s_shot.lock);
        if (s_shot.n_pending == 0) break; // quit with nothing left to write
        shot s = s_shot.pending[0];
        memmove(&s_shot.pending[0], &s_shot.pending[1], sizeof(shot) * (size_t)(MAX_PENDING - 1));
        s_shot.n_pending--;
        SDL_UnlockMutex(s_shot.lock);
        errno = 0;
        const bool ok = write_shot(s);
        const int reason = errno;
        free(s.rgba);
        if (ok)
            rt_log("screenshot saved: %s", s.path);
        else
            rt_log("screenshot failed: %s (%s)", s.path, reason ? strerror(reason) : "unknown reason");
        SDL_LockMutex(s_shot.lock);
        if (s_shot.n_finished < MAX_DONE) s_shot.finished[s_shot.n_finished++] = {ok};
    }
    SDL_UnlockMutex(s_shot.lock);
    return 0;
}

static void announce(bool ok) { rt_features_toast(ok ? "Screenshot saved" : "Screenshot failed"); }

void rt_features_screenshot(int width, int height) {
    char folder[OS_PATH_MAX];
    os_join(folder, sizeof folder, os_data_dir(), "screenshots", nullptr);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    os_local_time(&y, &mo, &d, &h, &mi, &sec, &ms);
    char name[96];
    snprintf(name, sizeof name, "Vellumoor %04d-%02d-%02d %02d.%02d.%02d.%03d.png", y, mo, d, h, mi, sec, ms);
    shot s{width, height, nullptr, {}};
    os_join(s.path, sizeof s.path, folder, name, nullptr);

    const char *problem = nullptr;
    if (!rt_overlay_ready() || width <= 0 || height <= 0)
        problem = "no picture to read";
    char why[160];
    if (!problem && !os_is_dir(folder) && !os_mkdir(folder)) {
        snprintf(why, sizeof why, "cannot create the folder: %s", strerror(errno));
        problem = why;
    }
    if (!problem && !(s.rgba = static_cast<uint8_t *>(malloc((size_t)width * (size_t)height * 4))))
        problem = "out of memory";
    if (!problem && !s_shot.lock) {
        s_shot.lock = SDL_CreateMutex();
        s_shot.wake = SDL_CreateCondition();
    }
    if (!problem && (!s_shot.lock || !s_shot.wake)) problem = "no worker";
    if (!problem) {
        rt_overlay_read_pixels(width, height, s.rgba);
        SDL_LockMutex(s_shot.lock);
        if (s_shot.n_pending == MAX_PENDING) {
            problem = "too many screenshots waiting";
        } else {
            s_shot.pending[s_shot.n_pending++] = s;
            if (!s_shot.worker) {
                s_shot.quit = false;
                s_shot.worker = SDL_CreateThread(worker_main, "screenshot", nullptr);
            }
            if (!s_shot.worker) {
                s_shot.n_pending--;
                problem = "no worker";
            }
            SDL_SignalCondition(s_shot.wake);
        }
        SDL_UnlockMutex(s_shot.lock);
        if (!problem) return;
    }
    free(s.rgba);
    rt_log("screenshot failed: %s (%s)", s.path, problem);
    announce(false);
}

void features_screenshot_results() {
    if (!s_shot.lock) return;
    done finished[MAX_DONE];
    SDL_LockMutex(s_shot.lock);
    const int n = s_shot.n_finished;
    memcpy(finished, s_shot.finished, sizeof(done) * (size_t)n);
    s_shot.n_finished = 0;
    SDL_UnlockMutex(s_shot.lock);
    for (int i = 0; i < n; i++)
        announce(finished[i].ok);
}

void features_screenshot_shutdown() {
    if (!s_shot.lock) return;
    SDL_LockMutex(s_shot.lock);
    SDL_Thread *worker = s_shot.worker;
    s_shot.quit = true;
    SDL_SignalCondition(s_shot.wake);
    SDL_UnlockMutex(s_shot.lock);
    if (!worker) return;
    SDL_WaitThread(worker, nullptr); // the pending pictures are written first
    SDL_LockMutex(s_shot.lock);
    s_shot.worker = nullptr;
    SDL_UnlockMutex(s_shot.lock);
}
