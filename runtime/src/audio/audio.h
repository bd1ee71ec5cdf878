// Sound effects and music for the game's Java calls.
#pragma once

#include <cstdint>

// Starts the mixer before opening the device, so on a failed device it returns false yet sounds
// and music still go through the mixer.
bool rt_audio_init();
void rt_audio_load_sound(const char *name, const char *path);
void rt_audio_unload_sound(const char *name);
// Returns 0 for an unknown sound, when every voice is busy, or without audio; a pitch that is not
// finite and above 0 plays at 1.
uint64_t rt_audio_play_sound(const char *name, bool loop, float volume, float pitch);
void rt_audio_stop_sound(uint64_t id);
void rt_audio_set_volume(uint64_t id, float volume);
void rt_audio_set_pitch(uint64_t id, float pitch);
int rt_audio_playing(uint64_t id);
float rt_audio_get_volume(uint64_t id);
float rt_audio_get_pitch(uint64_t id);
// Clamps to [0, 1]; NaN becomes 0.
void rt_audio_master_volume(float v);
typedef void (*rt_sound_listener)(const char *name);
void rt_audio_set_sound_listener(rt_sound_listener fn);

void rt_audio_play_music(const char *path, bool loop);
void rt_audio_stop_music();
void rt_audio_music_volume(float v);
void rt_audio_music_enabled(int flag);
// Seconds into the current track; 0 without one or before its rate is known.
float rt_audio_music_time();
