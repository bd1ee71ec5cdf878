// The play extras' start, stop, toast queue, frame routine and rumble on game sounds.
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "core/core.h"
#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "gfx/gfx.h"
#include "online/online.h"
#include "os/os.h"

constexpr int MAX_TOASTS = 4;
constexpr uint64_t TOAST_LIFE_NS = 4000000000ull;

static struct {
    rt_settings settings;
    rt_toast toasts[MAX_TOASTS];
    int n_toasts;
    std::atomic<uint32_t> pad; // the active gamepad's SDL id, 0: none; read by sound threads
} s_fx;

const rt_settings &features_settings() { return s_fx.settings; }

// What a game sound does to the active gamepad, tested in order.
struct rumble_row {
    const char *name;
    bool contains; // the sound's name contains it, else equals it
    uint16_t low, high;
    uint32_t ms;
};
static const rumble_row RUMBLE[] = {
    {"vellumoorDie", false, 0xC000, 0xC000, 320}, {"explosion", true, 0x6000, 0x3000, 140},
    {"brick_break", false, 0x6000, 0x3000, 140},  {"lock_shatter", false, 0x6000, 0x3000, 140},
    {"block_thud", false, 0x2800, 0, 80},         {"bubble_pop", false, 0x2800, 0, 80},
};

// The mixer's listener: runs on whichever thread starts a sound, so it reads only the settings
// copy (fixed after start-up) and the atomic pad id.
void features_on_sound(const char *name) {
    if (!s_fx.settings.rumble || !name) return;
    const uint32_t id = s_fx.pad.load(std::memory_order_relaxed);
    if (!id) return;
    for (const rumble_row &r : RUMBLE) {
        if (r.contains ? !strstr(name, r.name) : strcmp(name, r.name) != 0) continue;
        if (SDL_Gamepad *pad = SDL_GetGamepadFromID(id)) SDL_RumbleGamepad(pad, r.low, r.high, r.ms);
        return;
    }
}

void rt_features_init(const rt_settings &settings) {
    s_fx.settings = settings;
    features_levels_init(settings.timer);
    rt_audio_set_sound_listener(features_on_sound);
    rt_audio_master_volume((float)settings.volume / 100);
    if (settings.discord_client_id[0]) rt_discord_init(settings.discord_client_id);
}

void rt_features_shutdown() {
    features_screenshot_shutdown();
    rt_discord_shutdown();
}

void rt_features_set_pad(uint32_t id) { s_fx.pad.store(id, std::memory_order_relaxed); }
uint32_t rt_features_pad() { return s_fx.pad.load(std::memory_order_relaxed); }

int rt_pad_is_playstation(int type) { return type >= 4 && type <= 6; }

void features_add_toast(const char *text, const char *sub, int row) {
    if (s_fx.n_toasts == MAX_TOASTS) {
        memmove(&s_fx.toasts[0], &s_fx.toasts[1], sizeof(rt_toast) * (MAX_TOASTS - 1));
        s_fx.n_toasts--;
    }
    rt_toast &t = s_fx.toasts[s_fx.n_toasts++];
    snprintf(t.text, sizeof t.text, "%s", text);
    snprintf(t.sub, sizeof t.sub, "%s", sub ? sub : "");
    t.time = os_ticks_ns();
    t.row = row;
}

void rt_features_toast(const char *text) { features_add_toast(text, "", -1); }

int rt_features_toasts(const rt_toast **toasts) {
    *toasts = s_fx.toasts;
    return s_fx.n_toasts;
}

// The toasts stacked in the top-right corner, oldest at the top; each fades and slides in over
// its first quarter second and fades out over its last half.
static void draw_toasts(int width, float t, uint64_t now) {
    float y = 100 * t;
    for (int j = 0; j < s_fx.n_toasts; j++) {
        const rt_toast &toast = s_fx.toasts[j];
        const float age = (float)((double)(now - toast.time) / 1e9);
        const float f = age < 0.25f ? 4 * age : age > 3.5f ? (4 - age) * 2 : 1;
        const uint32_t icon = features_achievement_texture(toast.row);
        const float iw = icon ? 40 * t : 0;
        const bool two = toast.sub[0] != 0;
        float w = rt_overlay_text_width(toast.text, 0.7f * t);
        if (two) {
            const float w2 = rt_overlay_text_width(toast.sub, 0.55f * t);
            if (w2 > w) w = w2;
        }
        const float h = two ? 62 * t : 42 * t, bw = iw + 32 * t + w, x = (float)width - 16 * t - bw;
        const float yb = age < 0.25f ? y - (0.25f - age) * 80 * t : y;
        rt_overlay_rect(x, yb, bw, h, 0.08f, 0.12f, 0.2f, 0.85f * f);
        rt_overlay_rect(x, yb, 5 * t, h, 0.4f, 0.85f, 0.3f, f);
        if (icon)
            rt_overlay_quad(icon, x + 12 * t, yb + (h - 34 * t) / 2, 34 * t, 34 * t, 0, 0, 1, 1, 1, 1, 1, f);
        const float tx = x + 18 * t + iw;
        rt_overlay_text(toast.text, tx, yb + 8 * t, 0.7f * t, 1, 1, 1, f);
        if (two) rt_overlay_text(toast.sub, tx, yb + 36 * t, 0.55f * t, 0.78f, 0.82f, 0.88f, f);
        y += h + 10 * t;
    }
}

void rt_features_frame(int width, int height) {
    features_screenshot_results();
    const uint64_t now = os_ticks_ns();
    int kept = 0;
    for (int i = 0; i < s_fx.n_toasts; i++)
        if (now - s_fx.toasts[i].time <= TOAST_LIFE_NS) s_fx.toasts[kept++] = s_fx.toasts[i];
    s_fx.n_toasts = kept;

    const bool menu = rt_features_menu_open() != 0, popup = features_level_popup(now);
    if ((!s_fx.n_toasts && !features_timer_on() && !popup && !menu) || !rt_overlay_ready()) return;
    const float t = (float)height / 720 > 0.6f ? (float)height / 720 : 0.6f;
    rt_overlay_begin(width, height);
    if (menu) {
        features_draw_menu(width, height, t);
    } else {
        features_draw_timer(t, now);
        draw_toasts(width, t, now);
    }
    rt_overlay_end();
}

void rt_features_reset() {
    features_screenshot_shutdown();
    features_screenshot_results(); // drops what the worker finished, with the toasts below
    s_fx.settings = rt_settings{};
    s_fx.n_toasts = 0;
    s_fx.pad = 0;
    features_achievements_reset();
    features_levels_reset();
}
