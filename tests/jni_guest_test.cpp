// JNI from translated AArch64 code: a small guest library (tests/fixtures/jni/guest.c) built
// for Android, translated and loaded like the game, calls through the JNIEnv table with the real
// calling convention. The Java side is a hook that records the decoded calls and answers them.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "jni/jni.h"

namespace {

// Read in place from the loaded image through out(), so the field order and sizes have to match
// the data at the jni_results symbol. Each three-entry array holds one result per call form
// (plain, V and A), and the test checks all three.
struct results {
    float mix[3];
    double stat[3];
    int64_t many[3];
    int64_t empty_len;
    int64_t text_len, text_same, region_ok;
    int64_t array_len, array_sum, object_same;
    int64_t thread_attach, thread_env_same, thread_detach;
};

// One Java call as answer recorded it. args is cut to the signature's parameter count, and thread
// records where the call ran so the thread tests can tell the guest's other thread from the test's
// own.
struct java_call {
    std::string class_name, method, signature;
    std::vector<uint64_t> args;
    std::thread::id thread;
};

// Shared with the guest's threads: answer can run on a thread other than the test's, so appends
// take the mutex.
struct {
    std::mutex lock;
    std::vector<java_call> calls;
} s_java;

// Only the low 32 bits of a slot hold a float; the upper half is ignored. For example, slot
// 0x3F400000 gives 0.75.
float f32(uint64_t slot) {
    float f;
    uint32_t bits = (uint32_t)slot;
    memcpy(&f, &bits, 4);
    return f;
}
// The whole 64-bit slot holds a double's bits.
double f64(uint64_t slot) {
    double d;
    memcpy(&d, &slot, 8);
    return d;
}

// Answers computed from the decoded arguments, so a wrong decode also shows in the guest's results.
[[maybe_unused]] int answer(const char *cls, const char *method, const char *sig, const uint64_t *args,
                            uint64_t *result) {
    std::string name = method;
    int params = 0;
    // Counts parameters by walking from just after '(' up to ')'. '[' is skipped so an array
    // counts once with its element type, and 'L' jumps to its ';' so a class name counts as one.
    // For "(IFJLjava/lang/String;DZ)F" this gives 6.
    for (const char *p = sig + 1; *p && *p != ')'; p++) {
        if (*p == '[') continue;
        params++;
        if (*p == 'L') p = strchr(p, ';');
    }
    {
        std::lock_guard<std::mutex> guard(s_java.lock);
        // Only the counted parameters are kept, so a call's args vector is as long as its
        // signature says.
        s_java.calls.push_back(
            {cls, method, sig, std::vector<uint64_t>(args, args + params), std::this_thread::get_id()});
    }
    // int times float plus the double at index 4 (index 3 is the String). For the guest's -7, 0.75
    // and -3.5 this gives -8.75, returned as float bits in the low half.
    if (name == "mix") {
        float r = (float)(int32_t)args[0] * f32(args[1]) + (float)f64(args[4]);
        uint32_t bits;
        memcpy(&bits, &r, 4);
        *result = bits;
    } else if (name == "stat") {
        // Starts from the int at index 10, then adds doubles at even indices and floats at odd
        // ones. The guest's 1..10 plus 11 gives 66.
        double sum = (int32_t)args[10];
        for (int i = 0; i < 10; i++)
            sum += i % 2 ? f32(args[i]) : f64(args[i]);
        memcpy(result, &sum, 8);
    } else if (name == "many") {
        int64_t sum = 0;
        for (int i = 0; i < 10; i++)
            sum += i % 2 ? (int64_t)args[i] : (int32_t)args[i];
        *result = (uint64_t)sum;
    } else {
        // Returning 0 leaves *result unwritten and marks the call unhandled.
        return 0; // title and ping stay unhandled
    }
    return 1;
}

class JniGuest : public testing::Test {
  protected:
    // Runs once for the suite, and only when the fixture was built: load the module, then the
    // image, then set up JNI, and only then install the hook that answers the guest's calls.
    static void SetUpTestSuite() {
#ifdef JNI_GUEST_MODULE
        rt_load_game_dll(JNI_GUEST_MODULE);
        rt_load_image(JNI_GUEST_IMAGE);
        rt_jni_init();
        rt_java_test_hook = answer;
#endif
    }
    void SetUp() override {
#ifndef JNI_GUEST_MODULE
        GTEST_SKIP() << "this build has no translator to build the guest fixture";
#endif
    }
    // Valid only after SetUpTestSuite loaded the image that defines the symbol.
    static results &out() { return *rt_ptr<results>(rt_symbol("jni_results")); }
    // EXPECT rather than ASSERT, so a missing symbol is reported by name and 0 is still returned.
    static uint64_t entry(const char *name) {
        uint64_t a = rt_symbol(name);
        EXPECT_NE(a, 0u) << name;
        return a;
    }
    // Keeps recording order, so index 0 is the first form the guest used.
    std::vector<java_call> calls_of(const char *method) {
        std::vector<java_call> out;
        for (auto &c : s_java.calls)
            if (c.method == method) out.push_back(c);
        return out;
    }

    // What the guest's thread entry reports: attached through the VM, the same environment,
    // detached, and one ping from that other thread.
    void expect_attached_ping() {
        // Attach and detach report their status codes, where 0 is success; the environment
        // comparison reports 1 when equal.
        EXPECT_EQ(out().thread_attach, 0);
        EXPECT_EQ(out().thread_env_same, 1);
        EXPECT_EQ(out().thread_detach, 0);
        auto ping = calls_of("ping");
        ASSERT_EQ(ping.size(), 1u);
        EXPECT_EQ((int32_t)ping[0].args[0], 42);
        // The ping must come from a thread other than the test's own.
        EXPECT_NE(ping[0].thread, std::this_thread::get_id());
    }
};

// Only the low 32 bits of int-sized parameters are the caller's; compare those.
void expect_same_args(const std::vector<java_call> &calls, const char *kinds) {
    // Forms 1 and 2 are compared against form 0. A 'w' masks to 32 bits and any other letter
    // compares all 64; mix uses "wwxxxw" for I, F, J, String, D and Z.
    ASSERT_EQ(calls.size(), 3u);
    for (int form = 1; form < 3; form++)
        for (size_t i = 0; i < strlen(kinds); i++) {
            uint64_t mask = kinds[i] == 'w' ? 0xFFFFFFFFull : ~0ull;
            EXPECT_EQ(calls[form].args[i] & mask, calls[0].args[i] & mask) << "form " << form << " arg " << i;
        }
}

// The guest calls mix, stat and many once in each of the three forms, passing the environment and
// the responder object.
TEST_F(JniGuest, CallsInEveryFormDecodeAlikeAndReturnThroughV0AndX0) {
    uint64_t responder = rt_jni_responder();
    rt_call(entry("jni_calls"), 2, rt_jni_env(), responder);

    auto mix = calls_of("mix");
    ASSERT_EQ(mix.size(), 3u);
    EXPECT_EQ(mix[0].class_name, "com/orindale/android/GameActivity");
    EXPECT_EQ(mix[0].signature, "(IFJLjava/lang/String;DZ)F");
    // Only the low half of an int register is meaningful, so it is cast before comparing.
    EXPECT_EQ((int32_t)mix[0].args[0], -7);
    EXPECT_EQ(f32(mix[0].args[1]), 0.75f);
    EXPECT_EQ(mix[0].args[2], 0x123456789u);
    EXPECT_STREQ(rt_jni_string(mix[0].args[3]), "chime");
    EXPECT_EQ(f64(mix[0].args[4]), -3.5);
    // A boolean is judged by its low byte only.
    EXPECT_EQ(mix[0].args[5] & 0xFF, 1u);
    expect_same_args(mix, "wwxxxw");
    // A misdecoded argument would change answer's result and with it the value the guest stored.
    for (float r : out().mix)
        EXPECT_EQ(r, -7 * 0.75f - 3.5f);

    auto stat = calls_of("stat");
    ASSERT_EQ(stat.size(), 3u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(i % 2 ? f32(stat[0].args[i]) : f64(stat[0].args[i]), i + 1.0) << "arg " << i;
    EXPECT_EQ((int32_t)stat[0].args[10], 11);
    expect_same_args(stat, "xwxwxwxwxww");
    for (double r : out().stat)
        EXPECT_EQ(r, 66.0);

    auto many = calls_of("many");
    ASSERT_EQ(many.size(), 3u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ((int32_t)many[0].args[i], i + 1) << "arg " << i;
    expect_same_args(many, "wxwxwxwxwx");
    for (int64_t r : out().many)
        EXPECT_EQ(r, 55);

    EXPECT_EQ(out().empty_len, 0); // an unanswered string method still gives a string
}

// The guest makes the strings, arrays and objects itself and reports lengths, sums and identity
// checks into results.
TEST_F(JniGuest, StringsAndArraysRoundTrip) {
    rt_call(entry("jni_round_trips"), 1, rt_jni_env());
    EXPECT_EQ(out().text_len, 6);
    EXPECT_EQ(out().text_same, 1);
    EXPECT_EQ(out().region_ok, 1);
    EXPECT_EQ(out().array_len, 4);
    EXPECT_EQ(out().array_sum, 10 - 20 + 30 + 1000005);
    EXPECT_EQ(out().object_same, 1);
}

TEST_F(JniGuest, AnotherThreadAttachesThroughTheVm) {
    // s_java outlives each test, so earlier calls are dropped to leave only this test's ping.
    s_java.calls.clear();
    uint64_t env = rt_jni_env(), responder = rt_jni_responder(), fn = entry("jni_thread");
    // A fresh host thread runs the guest entry, so the guest has to attach that thread through the
    // VM before it can call Java.
    std::thread t([&] { rt_call(fn, 2, env, responder); });
    t.join();
    expect_attached_ping();
}

TEST_F(JniGuest, AGuestThreadAttachesThroughTheVm) {
    bool have_threads = false;
    // Guest threads exist only when pthread_create is imported with a host shim.
    for (int i = 0; i < rt_import_count; i++)
        if (strcmp(rt_imports[i].name, "pthread_create") == 0) have_threads = rt_imports[i].shim != nullptr;
    if (!have_threads) GTEST_SKIP() << "this build has no guest threads";
    // Preset to -1 so fields the guest never writes fail the checks instead of showing the
    // previous test's values.
    out().thread_attach = out().thread_env_same = out().thread_detach = -1;
    s_java.calls.clear();
    // jni_spawn is expected to return 0.
    EXPECT_EQ(rt_call(entry("jni_spawn"), 2, rt_jni_env(), rt_jni_responder()), 0u);
    expect_attached_ping();
}

} // namespace
