// Sound effects and music, behind a backend table. A run without audio (headless) uses the dummy
// backend and never opens a device: every voice operation then answers at once as "nothing
// playing" (voice id 0, volume 0, pitch 1, music time 0). rt_audio_init switches to the mixer and
// opens the default playback device, whose thread pulls the mix through an SDL audio stream.
#include "audio/audio.h"

#include <atomic>

#include "audio/audio_internal.h"
#include "core/core.h"

namespace {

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
    SDL_AudioStream *stream;
    bool subsystem; // SDL's audio subsystem was started here
    // The device thread's chunk: static, so that the callback allocates nothing.
    float mix[AUDIO_CHUNK_FRAMES * 2];
} s_audio;

// Device thread: fills the stream's request chunk by chunk.
void SDLCALL audio_callback(void *, SDL_AudioStream *stream, int additional_bytes, int) {
    constexpr int frame_bytes = 2 * (int)sizeof(float);
    for (int frames = additional_bytes / frame_bytes; frames > 0;) {
        const int n = frames < AUDIO_CHUNK_FRAMES ? frames : AUDIO_CHUNK_FRAMES;
        audio_mix(s_audio.mix, n);
        SDL_PutAudioStreamData(stream, s_audio.mix, n * frame_bytes);
        frames -= n;
    }
}

} // namespace

float audio_master_volume() { return s_audio.master_volume.load(std::memory_order_relaxed); }

void audio_mixer_start() {
    if (!audio_mix_lock) audio_mix_lock = SDL_CreateMutex();
    if (audio_mix_lock) s_audio.backend = &audio_mixer_backend;
}

bool rt_audio_init() {
    audio_mixer_start();
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        rt_log("audio: %s", SDL_GetError());
        return false;
    }
    s_audio.subsystem = true;
    const SDL_AudioSpec spec = {SDL_AUDIO_F32, 2, AUDIO_RATE};
    s_audio.stream =
        SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, audio_callback, nullptr);
    if (!s_audio.stream) {
        rt_log("audio: no output device (%s)", SDL_GetError());
        return false;
    }
    SDL_ResumeAudioStreamDevice(s_audio.stream);
    SDL_AudioSpec device = {};
    int device_frames = 0;
    SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(s_audio.stream), &device, &device_frames);
    const char *driver = SDL_GetCurrentAudioDriver();
    rt_log("audio: output at %d Hz (%s, device %d Hz, %d frames)", AUDIO_RATE, driver ? driver : "?",
           device.freq, device_frames);
    return true;
}

bool audio_device_buffer(int *frames, int *rate) {
    SDL_AudioSpec device = {};
    if (!s_audio.stream ||
        !SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(s_audio.stream), &device, frames))
        return false;
    *rate = device.freq;
    return true;
}

void audio_reset() {
    if (s_audio.stream) SDL_DestroyAudioStream(s_audio.stream);
    s_audio.stream = nullptr;
    if (s_audio.subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    s_audio.subsystem = false;
    audio_music_reset();
    audio_mixer_reset();
    s_audio.backend = &s_dummy;
    s_audio.master_volume = 1.0f;
    s_audio.listener = nullptr;
}

void audio_tell_listener(const char *name) {
    if (rt_sound_listener fn = s_audio.listener) fn(name);
}

void rt_audio_load_sound(const char *name, const char *path) { s_audio.backend->load_sound(name, path); }
void rt_audio_unload_sound(const char *name) { s_audio.backend->unload_sound(name); }
uint64_t rt_audio_play_sound(const char *name, bool loop, float volume, float pitch) {
    return s_audio.backend->play_sound(name, loop, volume, pitch);
}
void rt_audio_stop_sound(uint64_t id) { s_audio.backend->stop_sound(id); }
void rt_audio_set_volume(uint64_t id, float volume) { s_audio.backend->set_volume(id, volume); }
void rt_audio_set_pitch(uint64_t id, float pitch) { s_audio.backend->set_pitch(id, pitch); }
int rt_audio_playing(uint64_t id) { return s_audio.backend->playing(id); }
float rt_audio_get_volume(uint64_t id) { return s_audio.backend->get_volume(id); }
float rt_audio_get_pitch(uint64_t id) { return s_audio.backend->get_pitch(id); }

void rt_audio_master_volume(float v) { s_audio.master_volume = v < 0 ? 0 : v > 1 ? 1 : v == v ? v : 0; }
void rt_audio_set_sound_listener(rt_sound_listener fn) { s_audio.listener = fn; }

void rt_audio_play_music(const char *path, bool loop) { s_audio.backend->play_music(path, loop); }
void rt_audio_stop_music() { s_audio.backend->stop_music(); }
void rt_audio_music_volume(float v) { s_audio.backend->music_volume(v); }
void rt_audio_music_enabled(int flag) { s_audio.backend->music_enabled(flag); }
float rt_audio_music_time() { return s_audio.backend->music_time(); }
