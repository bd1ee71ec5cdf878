// Sound effects and music, behind a backend table. A run without audio (headless) uses the dummy
// backend and never opens a device: every voice operation then answers at once as "nothing
// playing" (voice id 0, volume 0, pitch 1, music time 0). The device backend and its mixer and
// decoding paths build on the same table.
#include "audio/audio.h"

#include <atomic>

namespace {

struct audio_backend {
    const char *name;
    void (*load_sound)(const char *name, const char *path);
    void (*unload_sound)(const char *name);
    uint64_t (*play_sound)(const char *name, bool loop, float volume, float pitch);  // voice id, 0: none
    void (*stop_sound)(uint64_t id);
    void (*set_volume)(uint64_t id, float volume);
    void (*set_pitch)(uint64_t id, float pitch);
    int (*playing)(uint64_t id);
    float (*get_volume)(uint64_t id);
    float (*get_pitch)(uint64_t id);
    void (*play_music)(const char *path, bool loop);
    void (*stop_music)();
    void (*music_volume)(float v);
    void (*music_enabled)(int flag);
    float (*music_time)();
};

// Decoded sounds could never play without a device, so the dummy keeps none.
const audio_backend s_dummy = {
    "dummy",
    [](const char *, const char *) {},
    [](const char *) {},
    [](const char *, bool, float, float) -> uint64_t { return 0; },
    [](uint64_t) {},
    [](uint64_t, float) {},
    [](uint64_t, float) {},
    [](uint64_t) { return 0; },
    [](uint64_t) { return 0.0f; },
    [](uint64_t) { return 1.0f; },
    [](const char *, bool) {},
    [] {},
    [](float) {},
    [](int) {},
    [] { return 0.0f; },
};

struct {
    const audio_backend *backend = &s_dummy;
    std::atomic<float> master_volume{1.0f};
    rt_sound_listener listener;
} s_audio;

} // namespace

bool rt_audio_init() { return s_audio.backend != &s_dummy; }

void rt_audio_load_sound(const char *name, const char *path) { s_audio.backend->load_sound(name, path); }
void rt_audio_unload_sound(const char *name) { s_audio.backend->unload_sound(name); }

uint64_t rt_audio_play_sound(const char *name, bool loop, float volume, float pitch) {
    // The listener follows the game's sounds on a device (rumble), not the dummy's.
    if (s_audio.backend != &s_dummy && s_audio.listener) s_audio.listener(name);
    return s_audio.backend->play_sound(name, loop, volume, pitch);
}

void rt_audio_stop_sound(uint64_t id) { s_audio.backend->stop_sound(id); }
void rt_audio_set_volume(uint64_t id, float volume) { s_audio.backend->set_volume(id, volume); }
void rt_audio_set_pitch(uint64_t id, float pitch) { s_audio.backend->set_pitch(id, pitch); }
int rt_audio_playing(uint64_t id) { return s_audio.backend->playing(id); }
float rt_audio_get_volume(uint64_t id) { return s_audio.backend->get_volume(id); }
float rt_audio_get_pitch(uint64_t id) { return s_audio.backend->get_pitch(id); }

void rt_audio_master_volume(float v) { s_audio.master_volume = v < 0 ? 0 : v > 1 ? 1 : v; }
void rt_audio_set_sound_listener(rt_sound_listener fn) { s_audio.listener = fn; }

void rt_audio_play_music(const char *path, bool loop) { s_audio.backend->play_music(path, loop); }
void rt_audio_stop_music() { s_audio.backend->stop_music(); }
void rt_audio_music_volume(float v) { s_audio.backend->music_volume(v); }
void rt_audio_music_enabled(int flag) { s_audio.backend->music_enabled(flag); }
float rt_audio_music_time() { return s_audio.backend->music_time(); }
