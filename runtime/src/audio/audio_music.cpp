// Music streaming: one track at a time, decoded on its own thread into a buffer sized for the
// whole track while the mixer already plays the part that is ready. The decoding thread never
// takes the mix lock: it publishes frames through the decoded count, and a replaced track is
// freed by whichever side lets go of it last.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "audio/audio_internal.h"
#include "core/core.h"
#include "media/media.h"

namespace {

struct music_record {
    float *pcm;                   // interleaved stereo at the track's rate
    int64_t capacity;             // frames pcm holds; 0 when its allocation failed
    std::atomic<int64_t> decoded; // frames written, counted after the frames themselves
    std::atomic<int> ready;       // pcm and rate are set
    std::atomic<int> done;        // decoding has ended, failed or never started
    std::atomic<int> stop;        // replaced: decoding should end
    std::atomic<int> references;  // the mixer side's and the decoding thread's
    int rate;
    void *file; // the APK entry, kept for the decoder
    int64_t file_size;
};

std::atomic<int> s_records; // records not yet freed

struct {
    // Under the mix lock.
    music_record *music;
    double position; // in the track's frames
    bool playing;
    bool loop;
    // Settings read without the lock.
    std::atomic<float> volume{1.0f};
    std::atomic<int> enabled{1};
} s_music;

void drop(music_record *r) {
    if (r->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    free(r->pcm);
    free(r->file);
    delete r;
    s_records--;
}

// Frames past the capacity are dropped: a track longer than it said plays only what fits.
void music_emit(void *user, const float *frames, int count) {
    music_record *r = (music_record *)user;
    const int64_t decoded = r->decoded.load(std::memory_order_relaxed);
    const int64_t n = count < r->capacity - decoded ? count : r->capacity - decoded;
    if (n <= 0) return;
    memcpy(r->pcm + 2 * decoded, frames, (size_t)n * 2 * sizeof(float));
    std::atomic_thread_fence(std::memory_order_seq_cst);
    r->decoded.store(decoded + n, std::memory_order_release);
}

int SDLCALL music_decode(void *user) {
    music_record *r = (music_record *)user;
    if (media *m = media_open(r->file, r->file_size, MEDIA_AUDIO)) {
        const int rate = media_rate(m);
        const int64_t duration = media_duration_frames(m);
        // The declared length and a second to spare, or ten minutes when the file does not say.
        int64_t capacity = duration > 0 ? duration + rate : (int64_t)rate * 600;
        if (capacity > AUDIO_MAX_CLIP_FRAMES) capacity = AUDIO_MAX_CLIP_FRAMES;
        r->pcm = (float *)malloc((size_t)capacity * 2 * sizeof(float));
        r->capacity = r->pcm ? capacity : 0;
        r->rate = rate;
        r->ready.store(1, std::memory_order_release);
        while (!r->stop.load(std::memory_order_relaxed) &&
               r->decoded.load(std::memory_order_relaxed) < r->capacity &&
               media_audio_next(m, music_emit, r)) {
        }
        media_close(m);
    } else {
        rt_log("audio: could not decode music");
    }
    r->done.store(1, std::memory_order_release);
    drop(r);
    return 0;
}

} // namespace

void audio_music_play(const char *path, bool loop) {
    size_t size = 0;
    void *file = rt_apk_read(path, &size);
    if (!file) return;
    music_record *r = new music_record();
    r->file = file;
    r->file_size = (int64_t)size;
    r->references = 2;
    s_records++;
    SDL_LockMutex(audio_mix_lock);
    music_record *old = s_music.music;
    s_music.music = r;
    s_music.position = 0;
    s_music.playing = true;
    s_music.loop = loop;
    SDL_UnlockMutex(audio_mix_lock);
    if (old) {
        old->stop = 1;
        drop(old);
    }
    SDL_Thread *thread = SDL_CreateThread(music_decode, "vmr-music", r);
    if (!thread) {
        rt_log("audio: cannot start the music decoder");
        r->done = 1;
        drop(r);
        return;
    }
    SDL_DetachThread(thread);
}

void audio_music_stop() {
    SDL_LockMutex(audio_mix_lock);
    s_music.playing = false;
    SDL_UnlockMutex(audio_mix_lock);
}

void audio_music_volume(float v) { s_music.volume = v; }
void audio_music_enabled(int flag) { s_music.enabled = flag; }

float audio_music_time() {
    SDL_LockMutex(audio_mix_lock);
    const music_record *r = s_music.music;
    const float t =
        r && r->ready.load(std::memory_order_acquire) ? (float)(s_music.position / r->rate) : 0.0f;
    SDL_UnlockMutex(audio_mix_lock);
    return t;
}

void audio_music_mix(float *out, int frames) {
    music_record *r = s_music.music;
    // Disabled music pauses: the position waits.
    if (!r || !r->ready.load(std::memory_order_acquire) || !s_music.playing || !s_music.enabled) return;
    const double step = (double)r->rate / AUDIO_RATE;
    const float volume = s_music.volume;
    double position = s_music.position;
    for (int f = 0; f < frames; f++) {
        int64_t i = (int64_t)position;
        // Done first: once it is set, the count read after it is the final one.
        const bool done = r->done.load(std::memory_order_acquire);
        const int64_t decoded = r->decoded.load(std::memory_order_acquire);
        if (i >= decoded) {
            if (!done) break; // the decoder is behind: the position waits for it
            if (decoded == 0 || !s_music.loop) {
                s_music.playing = false;
                break;
            }
            position = 0; // a loop restarts exactly at the first frame
            i = 0;
        }
        out[2 * f] += r->pcm[2 * i] * volume;
        out[2 * f + 1] += r->pcm[2 * i + 1] * volume;
        position += step;
    }
    s_music.position = position;
}

int audio_music_records() { return s_records; }

bool audio_music_done() {
    SDL_LockMutex(audio_mix_lock);
    const bool done = !s_music.music || s_music.music->done.load(std::memory_order_acquire);
    SDL_UnlockMutex(audio_mix_lock);
    return done;
}

void audio_music_reset() {
    if (music_record *r = s_music.music) {
        r->stop = 1;
        drop(r);
    }
    s_music.music = nullptr;
    s_music.position = 0;
    s_music.playing = false;
    s_music.loop = false;
    s_music.volume = 1.0f;
    s_music.enabled = 1;
}
