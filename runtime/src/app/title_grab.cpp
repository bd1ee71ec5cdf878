// The title grab (--grab-title): a hidden run that plays to the game's title screen on a copy of
// the user's save and stores a picture of it for the launcher's banner.
#include <cstdlib>
#include <cstring>

#include "app/app_internal.h"
#include "core/core.h"
#include "extras/extras.h"
#include "gfx/gfx.h"
#include "os/os.h"
#include "store/store.h"

namespace {

struct {
    int32_t first_seen; // iteration at which the title screen was first seen, -1 before
    uint64_t first_ns;
    int result; // the run's exit status: 1 until a capture (0) or another level (3) ends it
    char output[OS_PATH_MAX];
} s_grab = {-1, 0, 1, ""};

struct file_list {
    const char *dir;
    const char *to; // copy each file here, or
    bool remove;    // delete each file
    int files;
    bool ok;
};

int each_file(void *user, const char *name, bool is_dir) {
    auto *l = static_cast<file_list *>(user);
    if (is_dir) return 0;
    l->files++;
    char from[OS_PATH_MAX], to[OS_PATH_MAX];
    os_join(from, sizeof from, l->dir, name, nullptr);
    if (l->remove)
        l->ok = os_remove(from) && l->ok;
    else if (l->to)
        l->ok = os_copy_file(from, os_join(to, sizeof to, l->to, name, nullptr)) && l->ok;
    return 0;
}

} // namespace

void rt_title_grab_prepare(char *save, size_t size) {
    char cache[OS_PATH_MAX], copy[OS_PATH_MAX], source[OS_PATH_MAX], log[OS_PATH_MAX];
    rt_game_path(cache, "cache");
    os_join(copy, sizeof copy, cache, "title-save", nullptr);
    os_mkdir(copy);
    rt_game_path(source, RT_GAME_SAVE);
    // The user's save is copied only when it holds files; an empty one leaves an earlier copy.
    file_list count = {source, nullptr, false, 0, true};
    os_list_dir(source, each_file, &count);
    if (count.files > 0) {
        file_list clear = {copy, nullptr, true, 0, true};
        os_list_dir(copy, each_file, &clear);
        file_list fill = {source, copy, false, 0, true};
        os_list_dir(source, each_file, &fill);
        if (!fill.ok) rt_log("title grab: the save could not be copied whole");
    }
    snprintf(save, size, "%s", copy);
    rt_log_set_path(os_join(log, sizeof log, cache, "title.log", nullptr));
    os_join(s_grab.output, sizeof s_grab.output, cache, "launcher_title.png", nullptr);
    s_grab.first_seen = -1;
    s_grab.result = 1;
}

int rt_title_grab_result() { return s_grab.result; }

bool rt_title_grab_frame(int32_t j, int32_t width, int32_t height, uint32_t framebuffer) {
    const char *level = rt_features_level_name();
    if (strstr(level, "Title Screen")) {
        if (s_grab.first_seen < 0) {
            s_grab.first_seen = j;
            s_grab.first_ns = os_ticks_ns();
        }
        const int32_t n = j - s_grab.first_seen;
        if (n < 300 || n % 20 != 0 || os_ticks_ns() - s_grab.first_ns <= 2500000000ull) return false;
        if (!rt_overlay_ready() || width <= 0 || height <= 0) return false;
        const size_t count = (size_t)width * (size_t)height;
        auto *rgba = static_cast<uint8_t *>(malloc(count * 4));
        rt_bitmap *image = rt_image_new(width, height);
        if (!rgba || !image) {
            free(rgba);
            rt_image_free(image);
            return false;
        }
        rt_overlay_read_fb(framebuffer, width, height, rgba);
        uint64_t sum = 0;
        for (size_t i = 0; i < count; i += 7)
            sum += (uint64_t)rgba[4 * i] + rgba[4 * i + 1] + rgba[4 * i + 2];
        const double brightness = (double)sum / (double)((count / 7 + 1) * 3);
        bool done = brightness >= 25;
        if (done) {
            // GL's rows come bottom first; the picture's go top down, opaque.
            for (int32_t y = 0; y < height; y++) {
                const uint8_t *row = rgba + (size_t)(height - 1 - y) * (size_t)width * 4;
                for (int32_t x = 0; x < width; x++)
                    image->pixels[(size_t)y * (size_t)width + (size_t)x] =
                        0xFF000000u | (uint32_t)row[4 * x] << 16 | (uint32_t)row[4 * x + 1] << 8 |
                        row[4 * x + 2];
            }
            bool saved = rt_image_save_png(s_grab.output, width, height, image->pixels);
            rt_log("title art %s (mean brightness %.0f)", saved ? "saved" : "could not be saved", brightness);
            s_grab.result = 0;
        }
        free(rgba);
        rt_image_free(image);
        return done;
    }
    if (level[0] && strncmp(level, "ui", 2) != 0) {
        s_grab.result = 3;
        return true;
    }
    return false;
}
