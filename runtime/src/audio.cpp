// Sound effects and music. A run without audio (headless) never opens the device: every voice
// operation then answers at once as "nothing playing" (voice id 0, volume 0, pitch 1, music
// time 0). The mixer and the decoding paths of windowed runs build on this state.
#include "audio.h"

#include <SDL3/SDL.h>

#include <atomic>

static struct {
    SDL_Mutex *mix_lock;  // null until rt_audio_init: the run has no audio
    std::atomic<float> master_volume{1.0f};
    rt_sound_listener listener;
} s_audio;

bool rt_audio_init() { return false; }

void rt_audio_load_sound(const char *, const char *) {
    // Decoded sounds could never play without the device, so a run without audio keeps none.
    if (!s_audio.mix_lock) return;
}

void rt_audio_unload_sound(const char *) {}

uint64_t rt_audio_play_sound(const char *name, bool, float, float) {
    if (!s_audio.mix_lock) return 0;
    if (s_audio.listener) s_audio.listener(name);
    return 0;
}

void rt_audio_stop_sound(uint64_t) {}
void rt_audio_set_volume(uint64_t, float) {}
void rt_audio_set_pitch(uint64_t, float) {}
int rt_audio_playing(uint64_t) { return 0; }
float rt_audio_get_volume(uint64_t) { return 0.0f; }
float rt_audio_get_pitch(uint64_t) { return 1.0f; }

void rt_audio_master_volume(float v) { s_audio.master_volume = v < 0 ? 0 : v > 1 ? 1 : v; }
void rt_audio_set_sound_listener(rt_sound_listener fn) { s_audio.listener = fn; }

void rt_audio_play_music(const char *, bool) {}
void rt_audio_stop_music() {}
void rt_audio_music_volume(float) {}
void rt_audio_music_enabled(int) {}
float rt_audio_music_time() { return 0.0f; }
