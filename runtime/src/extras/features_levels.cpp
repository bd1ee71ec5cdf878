// Level tracking from the game's hooks, the game clock behind the speedrun timer, and the
// world-map camera the gamepad pans.
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "gfx/gfx.h"
#include "online/online.h"
#include "os/os.h"
#include "store/store.h"

// Rows past this count in the levels file are ignored.
constexpr int MAX_LEVELS = 256;

struct level_row {
    char file[64];  // base name of the level file the game loads
    char group[64]; // "ui" marks menu screens
    char title[96];
};

// game_clock advances only through rt_features_step; level_start and level_end are readings of it,
// so the level time is level_end, or the clock while running, minus level_start. last_level_time
// stays -1 until a level completes, which keeps the popup hidden.
static struct {
    level_row levels[MAX_LEVELS];
    int n_levels;
    char level_name[128];
    double game_clock;
    double level_start;
    double level_end; // 0 while the level runs
    double last_level_time = -1;
    uint64_t last_level_shown;
    int32_t timer_on;
    // Guest address of the world-map camera recorded by the zoom hook; 0 until then and after each
    // level change.
    uint64_t map_camera;
} s_lv;

// Copies the next tab-separated field (a run of tabs is one separator) and advances.
static const char *next_field(const char *p, char *out, size_t size) {
    while (*p == '\t')
        p++;
    // Characters beyond size - 1 are dropped but still skipped, so p always ends at the next tab
    // or the end of the string.
    size_t n = 0;
    while (*p && *p != '\t') {
        if (n + 1 < size) out[n++] = *p;
        p++;
    }
    out[n] = 0;
    return p;
}

// Reads the levels file as tab-separated file, group and title columns; missing columns stay
// empty, and a blank line leaves its slot for the next line to reuse.
static void load_levels() {
    s_lv.n_levels = 0;
    char path[OS_PATH_MAX];
    FILE *f = fopen(rt_game_path(path, RT_GAME_LEVELS), "rb");
    if (!f) return;
    char line[512];
    while (s_lv.n_levels < MAX_LEVELS && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        // A line that starts with a tab has no first field: the text after the tab is not a file name.
        if (line[0] == '\t') continue;
        level_row &row = s_lv.levels[s_lv.n_levels];
        const char *p = next_field(line, row.file, sizeof row.file);
        if (!row.file[0]) continue;
        p = next_field(p, row.group, sizeof row.group);
        next_field(p, row.title, sizeof row.title);
        s_lv.n_levels++;
    }
    fclose(f);
}

// Restarts both clocks and reloads the table; the level name and the popup state are left as they
// are.
void features_levels_init(int timer_on) {
    s_lv.timer_on = timer_on;
    s_lv.level_start = s_lv.game_clock = 0;
    load_levels();
}

void features_levels_reset() {
    s_lv = {};
    s_lv.last_level_time = -1;
}

// Matches the base name after the last '/' of the guest path against the file column, e.g. "a/b/c"
// is looked up as "c". The name becomes "group - title", or the title alone when the group is
// empty, and is empty when no row or no title matches.
extern "C" void vmr_hook_level_change(vmr_cpu *state) {
    s_lv.map_camera = 0;
    char path[256];
    rt_guest_string(state->x[1], path, sizeof path);
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    const level_row *found = nullptr;
    for (int i = 0; i < s_lv.n_levels && !found; i++)
        if (!strcmp(s_lv.levels[i].file, base)) found = &s_lv.levels[i];
    if (found && found->title[0])
        snprintf(s_lv.level_name, sizeof s_lv.level_name, "%s%s%s", found->group,
                 found->group[0] ? " - " : "", found->title);
    else
        s_lv.level_name[0] = 0;
    // Restarting the level time and clearing level_end here lets the next completion hook count
    // again.
    s_lv.level_start = s_lv.game_clock;
    s_lv.level_end = 0;
    rt_log("level: %s (%s)", path, s_lv.level_name);
    // Unknown levels and groups starting with "ui" show as the menus in the Discord status.
    const bool menu = !found || strncmp(found->group, "ui", 2) == 0;
    rt_discord_update("Playing Vellumoor", menu ? "In the menus" : s_lv.level_name);
}

// Only the first completion is counted until the next level change. A completion at clock 0 stores
// 1e-9 so level_end still reads as set.
extern "C" void vmr_hook_level_complete(vmr_cpu *state) {
    if (s_lv.level_end != 0) return; // a level completes once
    s_lv.level_end = s_lv.game_clock > 0 ? s_lv.game_clock : 0.000000001;
    s_lv.last_level_time = s_lv.level_end - s_lv.level_start;
    // features_level_popup reports the popup as due for 4 s from this moment.
    s_lv.last_level_shown = os_ticks_ns();
    const uint64_t *x = state->x;
    rt_log("level complete in %.3f s (args %d %d %d %d %d %d)", s_lv.last_level_time, (int)x[1], (int)x[2],
           (int)(x[3] & 1), (int)x[4], (int)x[5], (int)(x[6] & 1));
}

extern "C" void vmr_hook_map_zoom(vmr_cpu *state) { s_lv.map_camera = state->x[0]; }

extern "C" uint32_t vmr_hook_skip(vmr_cpu *) { return 1; }

// dt is in seconds; the clock moves only here, so frames without a call add nothing.
void rt_features_step(float dt) { s_lv.game_clock += (double)dt; }
double rt_features_game_clock() { return s_lv.game_clock; }
const char *rt_features_level_name() { return s_lv.level_name; }
int rt_features_level_complete() { return s_lv.level_end != 0; }

// 0 unless the zoom hook recorded a camera and the current name contains "Level Select"; then the
// int32 at byte 360 of the camera must equal 1.
int rt_features_map_zoomed_out() {
    if (!s_lv.map_camera || !strstr(s_lv.level_name, "Level Select")) return 0;
    int32_t zoom;
    memcpy(&zoom, rt_ptr<const uint8_t>(s_lv.map_camera) + 360, 4);
    return zoom == 1;
}

// The new state is saved at once through rt_settings_save_timer.
void rt_features_toggle_timer() {
    s_lv.timer_on = !s_lv.timer_on;
    rt_settings_save_timer(s_lv.timer_on);
}

bool features_timer_on() { return s_lv.timer_on != 0; }

// Unsigned difference: a show time later than now_ns wraps to a huge value and reads as not due.
bool features_level_popup(uint64_t now_ns) {
    return s_lv.last_level_time >= 0 && now_ns - s_lv.last_level_shown < 4000000000ull;
}

// "m:ss.hh": 83.456 s is "1:23.46".
static void time_text(char *buf, size_t size, double seconds) {
    // Truncates to whole minutes and prints the rest with two decimals padded to 5 wide, e.g. 5.2
    // s as "0:05.20".
    const int minutes = (int)(seconds / 60);
    snprintf(buf, size, "%d:%05.2f", minutes, seconds - 60.0 * minutes);
}

// With the timer on, the box is 74 * t tall, or 96 * t when a level name line follows; the level
// line turns green and stops at level_end once complete and is white while running. With it off,
// only the 4 s "Level time" popup can show.
void features_draw_timer(float t, uint64_t now_ns) {
    char time[32], line[160];
    if (s_lv.timer_on) {
        const double level = (s_lv.level_end != 0 ? s_lv.level_end : s_lv.game_clock) - s_lv.level_start;
        const bool named = s_lv.level_name[0] != 0;
        rt_overlay_rect(8 * t, 84 * t, 300 * t, (named ? 96 : 74) * t, 0, 0, 0, 0.45f);
        time_text(time, sizeof time, level);
        snprintf(line, sizeof line, "Level  %s", time);
        if (s_lv.level_end != 0)
            rt_overlay_text(line, 16 * t, 90 * t, 0.8f * t, 0.5f, 1, 0.5f, 1);
        else
            rt_overlay_text(line, 16 * t, 90 * t, 0.8f * t, 1, 1, 1, 1);
        time_text(time, sizeof time, s_lv.game_clock);
        snprintf(line, sizeof line, "Total  %s", time);
        rt_overlay_text(line, 16 * t, 120 * t, 0.8f * t, 1, 1, 1, 1);
        if (named) rt_overlay_text(s_lv.level_name, 16 * t, 152 * t, 0.55f * t, 0.85f, 0.9f, 1, 0.9f);
    } else if (features_level_popup(now_ns)) {
        time_text(time, sizeof time, s_lv.last_level_time);
        snprintf(line, sizeof line, "Level time %s", time);
        rt_overlay_text(line, 16 * t, 90 * t, 0.75f * t, 0.6f, 1, 0.6f, 1);
    }
}
