// The play extras' start, stop, toast queue and frame routine.
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "core/core.h"
#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "online/online.h"
#include "os/os.h"

constexpr int MAX_TOASTS = 4;
constexpr uint64_t TOAST_LIFE_NS = 4000000000ull;

static struct {
    rt_settings settings;
    rt_toast toasts[MAX_TOASTS];
    int n_toasts;
} s_fx;

const rt_settings &features_settings() { return s_fx.settings; }

void rt_features_init(const rt_settings &settings) {
    s_fx.settings = settings;
    features_levels_init(settings.timer);
    rt_audio_master_volume((float)settings.volume / 100);
    if (settings.discord_client_id[0]) rt_discord_init(settings.discord_client_id);
}

void rt_features_shutdown() { rt_discord_shutdown(); }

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

void rt_features_frame(int width, int height) {
    uint64_t now = os_ticks_ns();
    int kept = 0;
    for (int i = 0; i < s_fx.n_toasts; i++)
        if (now - s_fx.toasts[i].time <= TOAST_LIFE_NS) s_fx.toasts[kept++] = s_fx.toasts[i];
    s_fx.n_toasts = kept;
    // Drawing needs the overlay renderer, which runs with a window only; headless runs draw nothing.
}

void rt_features_reset() {
    s_fx = {};
    features_achievements_reset();
    features_levels_reset();
}
