// Cut-scene video, behind a backend table. Videos play only through the overlay renderer of a
// windowed run; the dummy backend of runs without one never plays anything.
//
// The player shows a film full-window with black bars, its sound track playing as one mixer voice.
// A thread of its own decodes pictures ahead of the clock into a back buffer, so that a due
// picture is on hand without waiting for the decoder; the main thread swaps it to the front and
// uploads it into the texture when its time has come. When the main thread falls behind, the
// decoding thread replaces a waiting picture that has gone stale by a newer due one, so late
// pictures are dropped rather than shown late.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "core/core.h"
#include "gfx/gfx.h"
#include "media/media.h"
#include "os/os.h"
#include "video/video_internal.h"

namespace {

struct video_backend {
    const char *name;
    void (*play)(const char *path);
    void (*frame)(int width, int height);
    void (*stop)();
    int (*playing)();
};

const video_backend s_dummy = {
    "dummy",
    [](const char *) {},
    [](int, int) {},
    [] {},
    [] { return 0; },
};

// A film ends at the latest this long after its last picture, cutting a longer sound track.
constexpr double SOUND_GRACE_SECONDS = 2.0;

struct video_state {
    bool playing;
    char path[256]; // the entry, for log lines
    void *file;     // the entry's bytes, kept for the decoder
    media *decoder; // the decoding thread's alone while it runs
    int width, height;
    uint8_t *front; // the picture in the texture (main thread)
    uint32_t texture;
    uint64_t start;    // monotonic ns when playback started
    double shown_time; // presentation time of the picture in front
    bool ended;        // the last picture is on screen
    uint64_t sound;    // the sound track's voice, 0 when none
    SDL_Thread *thread;

    // Shared with the decoding thread, under `lock`.
    SDL_Mutex *lock;
    SDL_Condition *wake; // the back buffer was taken, or the thread is to quit
    uint8_t *back;       // the next picture, when have_next
    double next_time;
    bool have_next;
    bool decoded_all; // the decoder has no more pictures
    bool damaged;     // and it stopped on damage
    bool quit;
    uint8_t *spare; // the decoding thread's own buffer
};

struct {
    const video_backend *backend = &s_dummy;
    video_state v;
} s_video;

double elapsed(const video_state &v) { return (double)(os_ticks_ns() - v.start) / 1e9; }

// Decoding thread: one picture ahead into `spare`, handed over as `back` when that is free.
int SDLCALL decode_ahead(void *) {
    video_state &v = s_video.v;
    // A picture late is a picture lost: ahead of the game's own threads where the system allows.
    SDL_SetCurrentThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    for (;;) {
        double time = 0;
        const int got = media_video_next(v.decoder, v.spare, &time);
        SDL_LockMutex(v.lock);
        if (!got) {
            v.decoded_all = true;
            v.damaged = media_damaged(v.decoder);
            SDL_UnlockMutex(v.lock);
            return 0;
        }
        // Wait while the back buffer holds a picture not yet shown; once this newer picture is due
        // too, the waiting one has gone stale and is replaced.
        while (!v.quit && v.have_next) {
            const double ahead = time - elapsed(v);
            if (ahead <= 0) break;
            const double ms = ahead * 1000 + 1;
            SDL_WaitConditionTimeout(v.wake, v.lock, ms < 100 ? (Sint32)ms : 100);
        }
        if (v.quit) {
            SDL_UnlockMutex(v.lock);
            return 0;
        }
        uint8_t *t = v.back;
        v.back = v.spare;
        v.spare = t;
        v.next_time = time;
        v.have_next = true;
        SDL_UnlockMutex(v.lock);
    }
}

// Ends the current video without a word: the thread, decoder, buffers, texture and voice go.
void release_all() {
    video_state &v = s_video.v;
    if (v.thread) {
        SDL_LockMutex(v.lock);
        v.quit = true;
        SDL_SignalCondition(v.wake);
        SDL_UnlockMutex(v.lock);
        SDL_WaitThread(v.thread, nullptr);
    }
    media_close(v.decoder);
    free(v.file);
    free(v.front);
    free(v.back);
    free(v.spare);
    if (v.texture) rt_overlay_texture_free(v.texture);
    if (v.sound) rt_audio_stop_sound(v.sound);
    if (v.wake) SDL_DestroyCondition(v.wake);
    if (v.lock) SDL_DestroyMutex(v.lock);
    v = {};
}

void player_play(const char *path) {
    release_all();
    video_state &v = s_video.v;
    snprintf(v.path, sizeof v.path, "%s", path);
    size_t size = 0;
    v.file = rt_apk_read(path, &size); // says itself why not
    if (!v.file) return;
    v.decoder = media_open(v.file, (int64_t)size, MEDIA_VIDEO);
    const bool cut = v.decoder && media_truncated(v.decoder);
    if (!v.decoder || cut) {
        rt_log("video: cannot play %s%s", path, cut ? " (the file is cut short)" : "");
        release_all();
        return;
    }
    v.width = media_width(v.decoder);
    v.height = media_height(v.decoder);
    const size_t bytes = (size_t)v.width * (size_t)v.height * 4;
    v.front = (uint8_t *)calloc(1, bytes);
    v.back = (uint8_t *)calloc(1, bytes);
    v.spare = (uint8_t *)calloc(1, bytes);
    v.lock = SDL_CreateMutex();
    v.wake = SDL_CreateCondition();
    if (v.front)
        for (size_t i = 3; i < bytes; i += 4)
            v.front[i] = 255; // opaque black until the first picture is due
    if (v.front && v.back && v.spare) v.texture = rt_overlay_texture(v.width, v.height, v.front, false);
    if (!v.texture || !v.lock || !v.wake) {
        rt_log("video: cannot play %s (out of memory)", path);
        release_all();
        return;
    }
    v.have_next = media_video_next(v.decoder, v.back, &v.next_time) != 0;
    if (!v.have_next && media_damaged(v.decoder)) {
        rt_log("video: cannot play %s", path);
        release_all();
        return;
    }
    v.decoded_all = !v.have_next;
    v.playing = true;
    // The whole sound track is decoded here, before the clock starts.
    rt_audio_load_sound(path, path);
    v.sound = rt_audio_play_sound(path, false, 1.0f, 1.0f);
    v.start = os_ticks_ns();
    rt_log("video: playing %s (%dx%d)", path, v.width, v.height);
    if (!v.decoded_all) {
        v.thread = SDL_CreateThread(decode_ahead, "vmr-video", nullptr);
        if (!v.thread) v.decoded_all = true; // the first picture is all there is to show
    }
}

void player_frame(int width, int height) {
    video_state &v = s_video.v;
    if (!v.playing) return;
    const double now = elapsed(v);
    SDL_LockMutex(v.lock);
    const bool due = v.have_next && v.next_time <= now;
    if (due) {
        uint8_t *t = v.front;
        v.front = v.back;
        v.back = t;
        v.shown_time = v.next_time;
        v.have_next = false;
        SDL_SignalCondition(v.wake);
    }
    const bool last = v.decoded_all && !v.have_next;
    const bool damaged = v.damaged;
    SDL_UnlockMutex(v.lock);
    if (due) rt_overlay_texture_update(v.texture, v.width, v.height, v.front);
    if (last) v.ended = true;

    const float s = SDL_min((float)width / (float)v.width, (float)height / (float)v.height);
    const float w = (float)v.width * s, h = (float)v.height * s;
    rt_overlay_begin(width, height);
    rt_overlay_clear(0, 0, 0);
    rt_overlay_copy(v.texture, ((float)width - w) / 2, ((float)height - h) / 2, w, h, 0, 0, 1, 1);
    rt_overlay_end();

    if (damaged) {
        rt_log("video: %s is damaged %.2f s in; stopped", v.path, v.shown_time);
        release_all();
    } else if (v.ended &&
               (!v.sound || !rt_audio_playing(v.sound) || now > v.shown_time + SOUND_GRACE_SECONDS)) {
        rt_log("video: finished");
        release_all();
    }
}

void player_stop() {
    video_state &v = s_video.v;
    if (!v.playing) return;
    if (rt_verbose) rt_log("video: stopped %.3f s in, at the picture of %.3f s", elapsed(v), v.shown_time);
    rt_log("video: finished");
    release_all();
}

const video_backend s_player = {
    "player",
    player_play,
    player_frame,
    player_stop,
    [] { return s_video.v.playing ? 1 : 0; },
};

} // namespace

void rt_video_init() { s_video.backend = &s_player; }
void rt_video_play(const char *path) { s_video.backend->play(path); }
void rt_video_frame(int width, int height) { s_video.backend->frame(width, height); }
void rt_video_stop() { s_video.backend->stop(); }
void rt_video_shutdown() { release_all(); }
int rt_video_playing() { return s_video.backend->playing(); }

void video_reset() {
    release_all();
    s_video.backend = &s_dummy;
}
