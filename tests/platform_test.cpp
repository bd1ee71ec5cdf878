// The game's Java side: the method table and the queued native callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "jni/jni_internal.h"

namespace {

// Puts the float's bit pattern in the low 32 bits of a 64-bit argument slot with the upper bits
// zero; 1.0f gives 0x3F800000.
uint64_t f32_slot(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// One dispatch's outcome: whether the method was handled, what landed in the result slot, and
// everything written to stderr.
struct Dispatch {
    int handled;
    uint64_t result;
    std::string log;
};

// Pads args to 32 zeroed slots, so a method reading more arguments than given sees zeros; every
// call uses the same class and the "()V" descriptor.
Dispatch call(const char *method, std::vector<uint64_t> args = {}) {
    args.resize(32);
    Dispatch d{};
    // Starting at 0xDEAD shows the dispatcher really wrote the result, even for the unhandled case
    // that expects 0.
    d.result = 0xDEAD;
    testing::internal::CaptureStderr();
    d.handled =
        rt_java_dispatch("com/orindale/android/INativeResponder", method, "()V", args.data(), &d.result);
    d.log = testing::internal::GetCapturedStderr();
    return d;
}

TEST(Platform, MethodTable) {
    rt_jni_init();
    rt_platform_reset();
    // One Java string handle shared by the music and sound cases.
    uint64_t name = rt_jni_new_string("music/moor.ogg");
    struct {
        const char *method;
        std::vector<uint64_t> args;
        int handled;
        uint64_t result;
        const char *log;
    } cases[] = {
        {"scoreIsLoggedIn", {}, 1, 1, ""},
        {"scoreCanLogInOut", {}, 1, 0, ""},
        {"scoreSubmit", {}, 1, 0, ""},
        {"adsShowBanner", {}, 1, 0, ""},
        {"analyticsLogEvent", {}, 1, 0, ""},
        {"bragAboutIt", {}, 1, 0, ""},
        {"showScoreUi", {}, 1, 0, ""},
        {"canOpenUrl", {}, 1, 0, ""},
        {"somethingElse", {}, 0, 0, ""},
        {"playMusic", {name, (uint64_t)-1, 7}, 1, 0, "platform: playMusic(music/moor.ogg, -1, 7)\n"},
        {"openUrl", {rt_jni_new_string("http://x")}, 1, 0, "platform: open URL http://x not supported\n"},
        // Without audio: no voice, nothing playing, volume 0, pitch 1, music at 0 s.
        {"playSound", {name, f32_slot(1), f32_slot(1), 0}, 1, 0, ""},
        {"getSoundPlaying", {5}, 1, 0, ""},
        {"getSoundVolume", {5}, 1, f32_slot(0), ""},
        {"getSoundPitch", {5}, 1, f32_slot(1.0f), ""},
        {"getMusicSyncTime", {}, 1, f32_slot(0), ""},
        {"isPlayingVideo", {}, 1, 0, ""},
        {"playVideo",
         {rt_jni_new_string("intro.mp4")},
         1,
         0,
         "platform: video intro.mp4 skipped (no renderer)\n"},
    };
    for (auto &c : cases) {
        Dispatch d = call(c.method, c.args);
        EXPECT_EQ(d.handled, c.handled) << c.method;
        EXPECT_EQ(d.result, c.result) << c.method;
        EXPECT_EQ(d.log, c.log) << c.method;
    }

    // True switches the skipped-video reason from "no renderer" to "test run"; false restores it.
    rt_platform_init(true);
    EXPECT_EQ(call("playVideo", {rt_jni_new_string("intro.mp4")}).log,
              "platform: video intro.mp4 skipped (test run)\n");
    rt_platform_init(false);

    EXPECT_FALSE(rt_platform_quit_requested());
    EXPECT_EQ(call("exitGame").handled, 1);
    EXPECT_TRUE(rt_platform_quit_requested());
    rt_platform_reset();
}

std::vector<uint64_t> g_failures;
// Called once per reported download: checks the first three entries of x against the JNI
// environment, 0 and the responder, and records x[3] as the download id.
void native_download_failure(vmr_cpu *s, uint64_t) {
    EXPECT_EQ(s->x[0], rt_jni_env());
    EXPECT_EQ(s->x[1], 0u);
    EXPECT_EQ(s->x[2], rt_jni_responder());
    g_failures.push_back(s->x[3]);
    if (s->x[3] == 3) { // a download started during the batch waits for the next frame
        uint64_t args[32] = {100}, result;
        rt_java_dispatch("", "startDownload", "(J)V", args, &result);
    }
}

uint64_t g_entry;
// The frame must look up no name but NativeDownloadFailure, answered with the thunk made in the
// test.
uint64_t lookup(const char *name) {
    EXPECT_STREQ(name, "NativeDownloadFailure");
    return g_entry;
}

TEST(Platform, DownloadsFailOneFrameLater) {
    rt_jni_init();
    rt_platform_reset();
    g_entry = rt_thunk(native_download_failure, "NativeDownloadFailure");
    // 70 requests exceed the queue's 64, so ids 64 to 69 are never reported.
    for (uint64_t i = 0; i < 70; i++)
        EXPECT_EQ(call("startDownload", {i}).handled, 1);
    testing::internal::CaptureStderr();
    rt_platform_frame(lookup);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_failures.size(), 64u); // the queue holds 64; the rest were dropped
    EXPECT_EQ(g_failures[63], 63u);
    EXPECT_NE(log.find("platform: NativeDownloadFailure(0)\n"), std::string::npos);
    EXPECT_NE(log.find("platform: NativeDownloadFailure(63)\n"), std::string::npos);

    g_failures.clear();
    // The second frame delivers only download 100, started inside the first batch; the third
    // delivers nothing.
    rt_platform_frame(lookup);
    EXPECT_EQ(g_failures, std::vector<uint64_t>{100});
    g_failures.clear();
    rt_platform_frame(lookup);
    EXPECT_TRUE(g_failures.empty());
}

} // namespace
