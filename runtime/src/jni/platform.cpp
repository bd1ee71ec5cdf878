// The game's Java side. Methods are chosen by name from one table, in order; the platform's
// own audio, video and extras answer them, and the social and online methods answer that
// nothing is available.
#include "jni/jni_internal.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "extras/extras.h"
#include "gfx/gfx.h"
#include "video/video.h"

// When set, rt_java_dispatch gives every call to it and never looks at s_methods.
rt_java_hook rt_java_test_hook;

// Callbacks queued beyond this many before the next rt_platform_frame are dropped without notice.
constexpr int MAX_PENDING = 64;

struct pending_call {
    // Truncated to 47 characters by snprintf in queue_callback.
    char name[48]; // native entry point without its prefix
    uint64_t arg;
};

// The lock is created on the first queue_callback. rt_platform_frame and rt_platform_reset check
// for it, so before any callback is queued they touch no mutex.
static struct {
    SDL_Mutex *lock; // guards the queue: Java calls may come from guest threads
    pending_call pending[MAX_PENDING];
    int n_pending;
    bool skip_videos;            // a test run: videos are skipped
    volatile int quit_requested; // the game called exitGame
} s_platform;

// Arguments by slot, as the JNI layer decoded them.
static const char *S(const uint64_t *a, int i) { return rt_jni_string(a[i]); }
// Keeps the low 32 bits of the slot, which is where the JNI layer leaves int arguments.
static int32_t I(const uint64_t *a, int i) { return (int32_t)a[i]; }
// A float argument travels as its bit pattern in the low 32 bits of the slot, matching decode_args
// in the JNI layer.
static float F(const uint64_t *a, int i) {
    float f;
    uint32_t bits = (uint32_t)a[i];
    memcpy(&f, &bits, 4);
    return f;
}
static uint64_t L(const uint64_t *a, int i) { return a[i]; }

// Sign-extends, so -1 becomes all ones in the 64-bit result slot.
static uint64_t ret_int(int32_t v) { return (uint64_t)(int64_t)v; }
// Leaves the float's bits in the low 32 bits; for an 'F' return, jni_dispatch moves them into s0.
static uint64_t ret_float(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// Callers may be on guest threads. The name is copied, so the caller's string need not outlive the
// call.
static void queue_callback(const char *name, uint64_t arg) {
    if (!s_platform.lock) s_platform.lock = SDL_CreateMutex();
    SDL_LockMutex(s_platform.lock);
    if (s_platform.n_pending < MAX_PENDING) {
        pending_call &p = s_platform.pending[s_platform.n_pending++];
        snprintf(p.name, sizeof p.name, "%s", name);
        p.arg = arg;
    }
    SDL_UnlockMutex(s_platform.lock);
}

using java_method = uint64_t (*)(const uint64_t *args);

// One Java method the platform answers. The run function receives the decoded argument slots and
// returns the raw 64-bit result.
struct java_row {
    const char *name;
    // Prefix rows answer whole groups of social and online methods with 0.
    bool prefix; // matches every method whose name starts with `name`
    java_method run;
};

// Searched in order and the first match wins. The exact rows scoreIsLoggedIn and scoreCanLogInOut
// therefore come before the "score" prefix row: scoreIsLoggedIn answers 1, while any other method
// starting with "score" answers 0. showScoreUi does not start with "score" and needs its own row.
static const java_row s_methods[] = {
    {"loadSound", false,
     [](const uint64_t *a) -> uint64_t { return rt_audio_load_sound(S(a, 0), S(a, 1)), 0; }},
    {"unloadSound", false, [](const uint64_t *a) -> uint64_t { return rt_audio_unload_sound(S(a, 0)), 0; }},
    {"playSound", false,
     [](const uint64_t *a) { return rt_audio_play_sound(S(a, 0), I(a, 3) != 0, F(a, 1), F(a, 2)); }},
    {"stopSound", false, [](const uint64_t *a) -> uint64_t { return rt_audio_stop_sound(L(a, 0)), 0; }},
    {"setSoundVolume", false,
     [](const uint64_t *a) -> uint64_t { return rt_audio_set_volume(L(a, 0), F(a, 1)), 0; }},
    {"setSoundPitch", false,
     [](const uint64_t *a) -> uint64_t { return rt_audio_set_pitch(L(a, 0), F(a, 1)), 0; }},
    {"getSoundPlaying", false, [](const uint64_t *a) { return ret_int(rt_audio_playing(L(a, 0))); }},
    {"getSoundVolume", false, [](const uint64_t *a) { return ret_float(rt_audio_get_volume(L(a, 0))); }},
    {"getSoundPitch", false, [](const uint64_t *a) { return ret_float(rt_audio_get_pitch(L(a, 0))); }},
    {"playMusic", false,
     [](const uint64_t *a) -> uint64_t {
         // Logs the raw arguments before they are interpreted.
         rt_log("platform: playMusic(%s, %d, %d)", S(a, 0), I(a, 1), I(a, 2));
         // The unsigned cast makes 0 and 1 give false, while 2 and above and any negative value
         // give true. For example, -1 becomes 0xFFFFFFFF, which is greater than 1.
         rt_audio_play_music(S(a, 0), (uint32_t)I(a, 1) > 1);
         return 0;
     }},
    {"stopMusic", false, [](const uint64_t *) -> uint64_t { return rt_audio_stop_music(), 0; }},
    {"setMusicVolume", false,
     [](const uint64_t *a) -> uint64_t { return rt_audio_music_volume(F(a, 0)), 0; }},
    {"setMusicEnabled", false,
     [](const uint64_t *a) -> uint64_t { return rt_audio_music_enabled(I(a, 0) != 0 ? 1 : 0), 0; }},
    {"getMusicSyncTime", false, [](const uint64_t *) { return ret_float(rt_audio_music_time()); }},
    {"playVoice", false,
     [](const uint64_t *a) -> uint64_t {
         // Uses the voice's name as both arguments to the load call, then plays it with false and
         // 1.0, 1.0.
         const char *name = S(a, 0);
         rt_audio_load_sound(name, name);
         rt_audio_play_sound(name, false, 1.0f, 1.0f);
         return 0;
     }},
    {"playVideo", false,
     [](const uint64_t *a) -> uint64_t {
         // A test run skips first, whatever the renderer's state; otherwise the video plays only
         // once the overlay is ready.
         if (s_platform.skip_videos)
             rt_log("platform: video %s skipped (test run)", S(a, 0));
         else if (rt_overlay_ready())
             rt_video_play(S(a, 0));
         else
             rt_log("platform: video %s skipped (no renderer)", S(a, 0));
         // Returns 0 whichever branch ran; the video, when it plays, is handled by rt_video_play.
         return 0;
     }},
    {"isPlayingVideo", false, [](const uint64_t *) { return ret_int(rt_video_playing()); }},
    {"startDownload", false,
     [](const uint64_t *a) -> uint64_t { return queue_callback("NativeDownloadFailure", L(a, 0)), 0; }},
    {"scoreIsLoggedIn", false, [](const uint64_t *) -> uint64_t { return 1; }},
    {"scoreCanLogInOut", false, [](const uint64_t *) -> uint64_t { return 0; }},
    {"showAchievementUi", false,
     [](const uint64_t *) -> uint64_t { return rt_features_achievements_open(), 0; }},
    {"ads", true, [](const uint64_t *) -> uint64_t { return 0; }},
    {"analytics", true, [](const uint64_t *) -> uint64_t { return 0; }},
    {"cloud", true, [](const uint64_t *) -> uint64_t { return 0; }},
    {"score", true, [](const uint64_t *) -> uint64_t { return 0; }},
    {"notification", true, [](const uint64_t *) -> uint64_t { return 0; }},
    {"brag", true, [](const uint64_t *) -> uint64_t { return 0; }},
    {"showScoreUi", false, [](const uint64_t *) -> uint64_t { return 0; }},
    {"canOpenUrl", false, [](const uint64_t *) -> uint64_t { return 0; }},
    {"isAppInstalled", false, [](const uint64_t *) -> uint64_t { return 0; }},
    {"openUrl", false,
     [](const uint64_t *a) -> uint64_t { return rt_log("platform: open URL %s not supported", S(a, 0)), 0; }},
    {"promptOpenURL", false,
     [](const uint64_t *a) -> uint64_t { return rt_log("platform: open URL %s not supported", S(a, 0)), 0; }},
    {"exitGame", false, [](const uint64_t *) -> uint64_t { return s_platform.quit_requested = 1, 0; }},
};

// Matches by method name alone: class_name and signature only reach the test hook. A listed name
// answers from any class with any signature. The result is zeroed first, so a hook that handles a
// call without writing a result still returns 0.
int rt_java_dispatch(const char *class_name, const char *method, const char *signature, const uint64_t *args,
                     uint64_t *result) {
    *result = 0;
    // The hook's return value decides whether the call counts as handled; s_methods is not
    // consulted.
    if (rt_java_test_hook) return rt_java_test_hook(class_name, method, signature, args, result);
    // Linear search in table order; see s_methods for why the order matters.
    for (const java_row &row : s_methods) {
        // A prefix row compares only strlen(row.name) characters, so "ads" matches "adsShow" and
        // also "ads" itself.
        bool match = row.prefix ? !strncmp(method, row.name, strlen(row.name)) : !strcmp(method, row.name);
        if (!match) continue;
        *result = row.run(args);
        // Reports handled even for methods whose result is meaningless, which keeps them out of
        // jni_dispatch's unhandled log.
        return 1;
    }
    // No row matched: jni_dispatch logs the call as unhandled and the result stays 0.
    return 0;
}

// Call once per frame on the thread that runs the game's native code.
void rt_platform_frame(rt_entry_lookup lookup) {
    // The queue is copied out and emptied under the lock, and the callbacks run without holding
    // it. Any callback queued while these run waits for the next frame.
    pending_call batch[MAX_PENDING];
    int n = 0;
    if (s_platform.lock) {
        SDL_LockMutex(s_platform.lock);
        n = s_platform.n_pending;
        // n is at most MAX_PENDING, so the copy fits in batch.
        memcpy(batch, s_platform.pending, sizeof(pending_call) * (size_t)n);
        s_platform.n_pending = 0;
        SDL_UnlockMutex(s_platform.lock);
    }
    for (int i = 0; i < n; i++) {
        // Logs each callback before it runs, with its argument as a signed number.
        rt_log("platform: %s(%lld)", batch[i].name, (long long)batch[i].arg);
        // Per the rt_entry_lookup contract, a name with no entry point stops the run instead of
        // returning 0.
        uint64_t entry = lookup(batch[i].name);
        // Calls the native callback with four arguments: the guest JNIEnv, 0, the responder
        // object, and the queued argument.
        rt_call(entry, 4, rt_jni_env(), (uint64_t)0, rt_jni_responder(), batch[i].arg);
    }
}

// Also clears skip_videos, so a test must call rt_platform_init again after a reset.
void rt_platform_reset() {
    if (s_platform.lock) SDL_LockMutex(s_platform.lock);
    s_platform.n_pending = 0;
    if (s_platform.lock) SDL_UnlockMutex(s_platform.lock);
    s_platform.quit_requested = 0;
    s_platform.skip_videos = false;
}

// Only records the flag; playVideo reads it on each call.
void rt_platform_init(bool skip_videos) { s_platform.skip_videos = skip_videos; }

// Set only by the exitGame row.
bool rt_platform_quit_requested() { return s_platform.quit_requested != 0; }
