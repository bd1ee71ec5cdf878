// The sound effects mixer: sounds decoded whole when loaded, 64 voices stepping through them at
// (sound rate / output rate) x pitch source frames per output frame, nearest earlier frame, no
// interpolation, mixed with the music into one stereo float chunk.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "core/core.h"
#include "media/media.h"

SDL_Mutex *audio_mix_lock;

namespace {

struct sound {
    char *name; // the game's key
    float *pcm; // interleaved stereo
    int64_t frames;
    int rate; // the file's own
};

struct voice {
    int active;
    uint64_t id;
    const sound *source;
    double position; // in source frames from the sound's start
    float volume;    // a plain multiplier
    float pitch;     // above 0
    int loop;
};

struct {
    sound sounds[AUDIO_MAX_SOUNDS]; // appended only, so a voice's reference stays valid
    int n_sounds;
    voice voices[AUDIO_MAX_VOICES];
    uint64_t next_voice_id = 1; // ids are never reused
} s_mixer;

// Under the lock.
const sound *find_sound(const char *name) {
    for (int i = 0; i < s_mixer.n_sounds; i++)
        if (!strcmp(s_mixer.sounds[i].name, name)) return &s_mixer.sounds[i];
    return nullptr;
}

voice *find_voice(uint64_t id) {
    for (voice &v : s_mixer.voices)
        if (v.active && v.id == id) return &v;
    return nullptr;
}

// A sound being decoded; `full` once it reached the length limit or memory ran out.
struct clip {
    float *pcm;
    int64_t frames, capacity;
    bool full;
};

void clip_append(void *user, const float *frames, int count) {
    clip *c = (clip *)user;
    int64_t n = count;
    if (n > AUDIO_MAX_CLIP_FRAMES - c->frames) {
        n = AUDIO_MAX_CLIP_FRAMES - c->frames;
        c->full = true;
    }
    if (n <= 0) return;
    if (c->frames + n > c->capacity) {
        int64_t capacity = c->capacity ? c->capacity * 2 : 65536;
        while (capacity < c->frames + n)
            capacity *= 2;
        if (capacity > AUDIO_MAX_CLIP_FRAMES) capacity = AUDIO_MAX_CLIP_FRAMES;
        float *grown = (float *)realloc(c->pcm, (size_t)capacity * 2 * sizeof(float));
        if (!grown) {
            c->full = true;
            return;
        }
        c->pcm = grown;
        c->capacity = capacity;
    }
    memcpy(c->pcm + 2 * c->frames, frames, (size_t)n * 2 * sizeof(float));
    c->frames += n;
}

bool valid_pitch(float pitch) { return pitch > 0 && std::isfinite(pitch); }

void load_sound(const char *name, const char *path) {
    SDL_LockMutex(audio_mix_lock);
    const bool known = find_sound(name) != nullptr;
    const bool room = s_mixer.n_sounds < AUDIO_MAX_SOUNDS;
    SDL_UnlockMutex(audio_mix_lock);
    if (known) return;
    if (!room) {
        rt_log("audio: too many sounds");
        return;
    }
    size_t size = 0;
    void *data = rt_apk_read(path, &size);
    if (!data) return;
    media *m = media_open(data, (int64_t)size, MEDIA_AUDIO);
    if (!m) {
        free(data);
        rt_log("audio: could not decode %s", path);
        return;
    }
    const int rate = media_rate(m);
    clip c = {};
    while (!c.full && media_audio_next(m, clip_append, &c)) {
    }
    media_close(m);
    free(data);
    if (c.frames == 0) {
        free(c.pcm);
        rt_log("audio: could not decode %s", path);
        return;
    }
    if (rt_verbose) rt_log("audio: decoded %s: %.2f s at %d Hz", path, (double)c.frames / rate, rate);
    char *copy = strdup(name);
    SDL_LockMutex(audio_mix_lock);
    // Another thread may have loaded the name or filled the table meanwhile.
    const bool added = copy && !find_sound(name) && s_mixer.n_sounds < AUDIO_MAX_SOUNDS;
    if (added) s_mixer.sounds[s_mixer.n_sounds++] = {copy, c.pcm, c.frames, rate};
    const bool full = !added && s_mixer.n_sounds >= AUDIO_MAX_SOUNDS;
    SDL_UnlockMutex(audio_mix_lock);
    if (!added) {
        free(copy);
        free(c.pcm);
        if (full) rt_log("audio: too many sounds");
    }
}

uint64_t play_sound(const char *name, bool loop, float volume, float pitch) {
    SDL_LockMutex(audio_mix_lock);
    const sound *s = find_sound(name);
    SDL_UnlockMutex(audio_mix_lock);
    if (!s) {
        rt_log("audio: playSound of unknown sound %s", name);
        return 0;
    }
    audio_tell_listener(name);
    uint64_t id = 0;
    SDL_LockMutex(audio_mix_lock);
    for (voice &v : s_mixer.voices) {
        if (v.active) continue;
        id = s_mixer.next_voice_id++;
        v = {1, id, s, 0.0, volume, valid_pitch(pitch) ? pitch : 1.0f, loop ? 1 : 0};
        break;
    }
    SDL_UnlockMutex(audio_mix_lock);
    return id;
}

// Runs `fn` on the active voice with that id under the lock; `fallback` when there is none.
template <typename T, typename F> T with_voice(uint64_t id, T fallback, F fn) {
    SDL_LockMutex(audio_mix_lock);
    voice *v = find_voice(id);
    T result = v ? fn(*v) : fallback;
    SDL_UnlockMutex(audio_mix_lock);
    return result;
}

void stop_sound(uint64_t id) {
    with_voice(id, 0, [](voice &v) { return v.active = 0; });
}
void set_volume(uint64_t id, float volume) {
    with_voice(id, 0, [volume](voice &v) { return v.volume = volume, 0; });
}
void set_pitch(uint64_t id, float pitch) {
    if (valid_pitch(pitch)) with_voice(id, 0, [pitch](voice &v) { return v.pitch = pitch, 0; });
}
int playing(uint64_t id) {
    return with_voice(id, 0, [](voice &) { return 1; });
}
float get_volume(uint64_t id) {
    return with_voice(id, 0.0f, [](voice &v) { return v.volume; });
}
float get_pitch(uint64_t id) {
    return with_voice(id, 1.0f, [](voice &v) { return v.pitch; });
}

// Adds one voice into the chunk (the lock is held).
void mix_voice(voice &v, float *out, int frames) {
    const sound &s = *v.source;
    const double length = (double)s.frames;
    const double step = (double)s.rate / AUDIO_RATE * (double)v.pitch;
    double position = v.position;
    for (int f = 0; f < frames; f++) {
        if (position >= length) {
            if (!v.loop) {
                v.active = 0;
                break;
            }
            // The same as taking the length off until the position is inside, without a loop
            // that a very high pitch could make endless.
            position = std::fmod(position, length);
        }
        const int64_t i = (int64_t)position;
        out[2 * f] += s.pcm[2 * i] * v.volume;
        out[2 * f + 1] += s.pcm[2 * i + 1] * v.volume;
        position += step;
    }
    v.position = position;
}

} // namespace

const audio_backend audio_mixer_backend = {
    "mixer",
    load_sound,
    [](const char *) {}, // sounds stay loaded until exit
    play_sound,
    stop_sound,
    set_volume,
    set_pitch,
    playing,
    get_volume,
    get_pitch,
    audio_music_play,
    audio_music_stop,
    audio_music_volume,
    audio_music_enabled,
    audio_music_time,
};

void audio_mix(float *out, int frames) {
    memset(out, 0, (size_t)frames * 2 * sizeof(float));
    SDL_LockMutex(audio_mix_lock);
    for (voice &v : s_mixer.voices)
        if (v.active) mix_voice(v, out, frames);
    audio_music_mix(out, frames);
    SDL_UnlockMutex(audio_mix_lock);
    const float master = audio_master_volume();
    for (int i = 0; i < 2 * frames; i++) {
        const float x = out[i] * master;
        // A voice of any volume may be out of range; nothing but [-1, 1] reaches the device.
        out[i] = x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x == x ? x : 0.0f;
    }
}

bool audio_sound_info(const char *name, int64_t *frames, int *rate) {
    SDL_LockMutex(audio_mix_lock);
    const sound *s = find_sound(name);
    if (s) *frames = s->frames, *rate = s->rate;
    SDL_UnlockMutex(audio_mix_lock);
    return s != nullptr;
}

void audio_mixer_reset() {
    for (int i = 0; i < s_mixer.n_sounds; i++) {
        free(s_mixer.sounds[i].name);
        free(s_mixer.sounds[i].pcm);
    }
    s_mixer = {};
    if (audio_mix_lock) SDL_DestroyMutex(audio_mix_lock);
    audio_mix_lock = nullptr;
}
