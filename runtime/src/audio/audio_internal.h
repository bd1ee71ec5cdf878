// What the audio folder's files and tests share: the mixer behind the device backend.
#pragma once

#include <cstdint>

#include <SDL3/SDL.h>

constexpr int AUDIO_RATE = 48000;        // output: stereo 32-bit float at this rate
constexpr int AUDIO_CHUNK_FRAMES = 4096; // frames mixed at a time
constexpr int AUDIO_MAX_SOUNDS = 160;
constexpr int AUDIO_MAX_VOICES = 64;
// The most frames one sound or track keeps (256 MiB of stereo float, 11.6 minutes at 48 kHz):
// longer decodes are cut there, so a file cannot take memory without bound.
constexpr int64_t AUDIO_MAX_CLIP_FRAMES = int64_t(1) << 25;

// The mixer's table of operations, one per backend: the dummy of runs without audio answers
// "nothing playing", the mixer's plays through the device.
struct audio_backend {
    const char *name;
    void (*load_sound)(const char *name, const char *path);
    void (*unload_sound)(const char *name);
    uint64_t (*play_sound)(const char *name, bool loop, float volume, float pitch); // voice id, 0: none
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
extern const audio_backend audio_mixer_backend;

// Guards the voices, the appends to the sound table and the current track. Null until the mixer
// starts.
extern SDL_Mutex *audio_mix_lock;
// The master volume in [0, 1], read once per chunk.
float audio_master_volume();
// Tells the sound listener, when one is set, that the named sound is being started.
void audio_tell_listener(const char *name);

// The open device's buffer in frames at its own rate, as SDL reports it; false without a device.
bool audio_device_buffer(int *frames, int *rate);

// Starts the mixer without a device: the lock exists and the mixer's backend answers the calls.
void audio_mixer_start();
// Mixes `frames` (at most AUDIO_CHUNK_FRAMES) frames of the voices and the music into `out`,
// then applies the master volume and clamps to [-1, 1]. Takes the lock.
void audio_mix(float *out, int frames);
// Adds the current track into `out` (the lock is held).
void audio_music_mix(float *out, int frames);
// The music operations of the mixer's backend.
void audio_music_play(const char *path, bool loop);
void audio_music_stop();
void audio_music_volume(float v);
void audio_music_enabled(int flag);
float audio_music_time();
// Music records not yet freed: the current track's and those of replaced tracks whose decoding
// has not ended yet.
int audio_music_records();
// Whether the current track's decoding has ended (true when there is no track).
bool audio_music_done();
// The sound's frame count and rate; false when no sound has that name.
bool audio_sound_info(const char *name, int64_t *frames, int *rate);

// Back to the state before rt_audio_init: device closed, sounds, voices and music gone, the
// dummy backend in place. For tests; no other thread may use audio meanwhile.
void audio_reset();
void audio_mixer_reset();
void audio_music_reset();
