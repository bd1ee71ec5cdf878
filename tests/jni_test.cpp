// The JNI environment as guest code sees it: every slot is reached through its thunk with a
// synthetic guest CPU state, and the Java side is replaced by a hook that records what the
// call decoder handed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "guest_args.h"
#include "jni/jni.h"
#include "jni/jni_internal.h"

namespace {

// A fixed return address, so misuse messages can be matched on "lr 0x7000123400".
constexpr uint64_t CALLER = 0x7000123400; // x30 of every synthetic call

// Calls slot `slot` through its thunk with x0 = the environment and x1.. = args.
uint64_t jni(vmr_cpu &cpu, int slot, const std::vector<uint64_t> &args) {
    // x0 gets the environment and the arguments fill x1 onward in order. The thunk address is read
    // from the table that the environment's first word points to, resolved with rt_lookup and run
    // on cpu. The result is whatever is left in x0, so a slot that returns nothing hands back the
    // environment unchanged.
    cpu.x[0] = rt_jni_env();
    int i = 1;
    for (uint64_t a : args)
        cpu.x[i++] = a;
    cpu.x[30] = CALLER;
    // Two loads: the environment's first word holds the table's address, and entry slot of that
    // table holds the thunk.
    uint64_t target = rt_ptr<uint64_t>(*rt_ptr<uint64_t>(rt_jni_env()))[slot];
    vmr_fn fn = rt_lookup(target);
    if (!fn)
        ADD_FAILURE() << "slot " << slot << " does not resolve";
    else
        fn(&cpu, target);
    return cpu.x[0];
}
// Each call gets a zeroed CPU, with every argument widened to 64 bits.
template <typename... A> uint64_t jni(int slot, A... args) {
    vmr_cpu cpu{};
    return jni(cpu, slot, {(uint64_t)args...});
}

// Turns a host pointer into the guest address the slots expect; text is the same for C strings.
uint64_t A(const void *p) { return rt_addr(p); }
uint64_t text(const char *s) { return A(s); }

// Takes the first match, so "reserved" resolves to slot 0. On a miss the test fails and slot 0 is
// used.
int slot_named(const char *name) {
    for (int i = 0; i < JNI_SLOTS; i++)
        if (strcmp(jni_names[i], name) == 0) return i;
    ADD_FAILURE() << "no slot " << name;
    return 0;
}

// The Java side as the tests play it.
struct java_call {
    std::string class_name, method, signature;
    // Parameters past the signature's count still come along, and
    // CallsDecodeTheSameArgumentsInEveryForm expects them to be zero.
    std::vector<uint64_t> args; // all 32 slots
};
// handled and result are what record_call answers with; SetUp resets both to 0.
struct {
    std::vector<java_call> calls;
    int handled;
    uint64_t result;
} s_java;

// The Java side as the tests play it: it records the call with every parameter slot, writes
// s_java.result even when the call is unhandled, and returns s_java.handled.
int record_call(const char *cls, const char *method, const char *sig, const uint64_t *args,
                uint64_t *result) {
    s_java.calls.push_back({cls, method, sig, std::vector<uint64_t>(args, args + JNI_MAX_PARAMS)});
    *result = s_java.result;
    return s_java.handled;
}

class Jni : public testing::Test {
  protected:
    static void SetUpTestSuite() { rt_jni_init(); }
    void SetUp() override {
        // Each test starts with no recorded calls, unhandled answers and a zero result.
        s_java = {};
        rt_java_test_hook = record_call;
        // Verbosity changes what is logged, and the logging tests expect it off unless they set
        // it.
        rt_verbose = false;
    }
    void TearDown() override {
        rt_java_test_hook = nullptr;
        rt_verbose = false;
    }
    // A null cls skips FindClass and passes 0 as the class, which the logs show as "?".
    uint64_t method(const char *cls, const char *name, const char *sig, bool is_static = false) {
        uint64_t c = cls ? jni(slot_named("FindClass"), text(cls)) : 0;
        return jni(slot_named(is_static ? "GetStaticMethodID" : "GetMethodID"), c, text(name), text(sig));
    }
};

// Splits captured stderr on newlines and keeps lines that begin with prefix (rfind at 0). A last
// line without a newline is still checked.
std::vector<std::string> log_lines(const std::string &captured, const char *prefix) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < captured.size()) {
        size_t end = captured.find('\n', at);
        if (end == std::string::npos) end = captured.size();
        std::string line = captured.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        at = end + 1;
    }
    return out;
}

// The environment's and the VM's first words point at their tables. VM entries 0-3 are left zero
// and 4-7 are live thunks; each JNI name must fit in 48 bytes.
TEST_F(Jni, TablesHaveTheStandardLayoutAndEverySlotResolves) {
    EXPECT_EQ(*rt_ptr<uint64_t>(rt_jni_env()), A(jni_table));
    EXPECT_EQ(*rt_ptr<uint64_t>(rt_jni_vm()), A(vm_table));
    for (int i = 0; i < JNI_SLOTS; i++) {
        EXPECT_NE(rt_lookup(jni_table[i]), nullptr) << i;
        EXPECT_LT(strlen(jni_names[i]), 48u) << i;
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(vm_table[i], 0u) << i;
    for (int i = 4; i < 8; i++)
        EXPECT_NE(rt_lookup(vm_table[i]), nullptr) << i;

    // Spot checks against the standard JNI function table indices, including the reserved ones.
    struct {
        int slot;
        const char *name;
    } cases[] = {
        {0, "reserved"},
        {3, "reserved"},
        {4, "GetVersion"},
        {5, "reserved"},
        {6, "FindClass"},
        {9, "reserved"},
        {12, "reserved"},
        {33, "GetMethodID"},
        {34, "CallObjectMethod"},
        {35, "CallObjectMethodV"},
        {36, "CallObjectMethodA"},
        {49, "CallIntMethod"},
        {63, "CallVoidMethodA"},
        {64, "CallNonvirtualObjectMethod"},
        {93, "CallNonvirtualVoidMethodA"},
        {94, "GetFieldID"},
        {95, "GetObjectField"},
        {103, "GetDoubleField"},
        {104, "SetObjectField"},
        {112, "SetDoubleField"},
        {113, "GetStaticMethodID"},
        {114, "CallStaticObjectMethod"},
        {136, "CallStaticFloatMethodV"},
        {143, "CallStaticVoidMethodA"},
        {144, "GetStaticFieldID"},
        {145, "GetStaticObjectField"},
        {162, "SetStaticDoubleField"},
        {163, "NewString"},
        {174, "SetObjectArrayElement"},
        {175, "NewBooleanArray"},
        {182, "NewDoubleArray"},
        {183, "GetBooleanArrayElements"},
        {191, "ReleaseBooleanArrayElements"},
        {199, "GetBooleanArrayRegion"},
        {206, "GetDoubleArrayRegion"},
        {207, "SetBooleanArrayRegion"},
        {214, "SetDoubleArrayRegion"},
        {215, "RegisterNatives"},
        {225, "ReleaseStringCritical"},
        {232, "GetObjectRefType"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(jni_names[c.slot], c.name) << c.slot;
}

// 0x10006 is JNI_VERSION_1_6, and 2 is the global reference type, given even for the non-handle
// 0x1234. Reference slots return their argument, and IsSameObject compares handles, so two nulls
// count as the same.
TEST_F(Jni, FixedAnswers) {
    uint64_t h = rt_jni_new_string("x"), g = rt_jni_new_string("y");
    struct {
        const char *slot;
        std::vector<uint64_t> args;
        uint64_t expected;
    } cases[] = {
        {"GetVersion", {}, 0x10006}, {"GetObjectRefType", {h}, 2},   {"GetObjectRefType", {0x1234}, 2},
        {"IsInstanceOf", {h, 0}, 1}, {"IsInstanceOf", {0, 0x99}, 1}, {"ExceptionOccurred", {}, 0},
        {"ExceptionCheck", {}, 0},   {"PushLocalFrame", {16}, 0},    {"EnsureLocalCapacity", {16}, 0},
        {"MonitorEnter", {h}, 0},    {"MonitorExit", {h}, 0},        {"PopLocalFrame", {h}, h},
        {"NewGlobalRef", {h}, h},    {"NewLocalRef", {g}, g},        {"NewWeakGlobalRef", {h}, h},
        {"IsSameObject", {h, h}, 1}, {"IsSameObject", {h, g}, 0},    {"IsSameObject", {0, 0}, 1},
    };
    for (auto &c : cases) {
        vmr_cpu cpu{};
        EXPECT_EQ(jni(cpu, slot_named(c.slot), c.args), c.expected) << c.slot;
    }
    // Slots that do nothing leave the guest's registers alone.
    for (const char *name : {"DeleteLocalRef", "DeleteGlobalRef", "DeleteWeakGlobalRef", "ExceptionClear",
                             "ExceptionDescribe", "ReleaseStringUTFChars", "ReleaseIntArrayElements"}) {
        vmr_cpu cpu{};
        // x0 coming back equal to the environment shows the thunk wrote no result.
        EXPECT_EQ(jni(cpu, slot_named(name), {h, h}), rt_jni_env()) << name;
    }
}

// FindClass keeps one class per name and logs only its first lookup, and the host-side
// rt_jni_find_class shares those classes.
TEST_F(Jni, ClassesAreOnePerNameAndLoggedOnce) {
    testing::internal::CaptureStderr();
    uint64_t a = jni(slot_named("FindClass"), text("com/test/Once"));
    uint64_t b = jni(slot_named("FindClass"), text("com/test/Once"));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, b);
    EXPECT_EQ(log_lines(out, "JNI FindClass com/test/Once").size(), 1u);
    EXPECT_EQ(A(rt_jni_find_class("com/test/Once")), a);
    EXPECT_NE(A(rt_jni_find_class("com/test/Other")), a);

    int get_class = slot_named("GetObjectClass");
    uint64_t object = A(rt_jni_find_class("java/lang/Object"));
    // A null handle and a primitive array both report java/lang/Object; a class handle reports its
    // own class.
    EXPECT_EQ(jni(get_class, 0), object);
    EXPECT_EQ(jni(get_class, jni(slot_named("NewIntArray"), 3)), object);
    EXPECT_EQ(jni(get_class, rt_jni_responder()), A(rt_jni_find_class("com/orindale/android/INativeResponder")));
    EXPECT_EQ(jni(get_class, rt_jni_new_string("s")), A(rt_jni_find_class("java/lang/String")));
    EXPECT_EQ(jni(get_class, a), A(rt_jni_find_class("com/test/Once")));
    // The responder is one object, not a new one per call.
    EXPECT_EQ(rt_jni_responder(), rt_jni_responder());
}

TEST_F(Jni, StringsRoundTripAsUtf8Bytes) {
    // Both lengths count bytes: "h\xc3\xa9llo!" is seven bytes though six characters, and
    // GetStringLength gives 7 as well.
    uint64_t s = jni(slot_named("NewStringUTF"), text("h\xc3\xa9llo!"));
    EXPECT_STREQ(rt_jni_string(s), "h\xc3\xa9llo!");
    EXPECT_EQ(jni(slot_named("GetStringUTFLength"), s), 7u);
    // A null string and a class, which has no text, both have length 0.
    EXPECT_EQ(jni(slot_named("GetStringLength"), s), 7u);
    EXPECT_EQ(jni(slot_named("GetStringUTFLength"), 0), 0u);
    EXPECT_EQ(jni(slot_named("GetStringLength"), A(rt_jni_find_class("a/B"))), 0u); // no text
    EXPECT_STREQ(rt_jni_string(jni(slot_named("NewStringUTF"), 0)), "");

    // Both slots return the string's stored bytes with *is_copy set to 0, give "" for a null
    // string, and accept a null is_copy pointer.
    for (const char *slot : {"GetStringUTFChars", "GetStringCritical"}) {
        uint8_t is_copy = 1;
        EXPECT_STREQ(rt_ptr<const char>(jni(slot_named(slot), s, A(&is_copy))), "h\xc3\xa9llo!") << slot;
        EXPECT_EQ(is_copy, 0) << slot;
        is_copy = 1;
        EXPECT_STREQ(rt_ptr<const char>(jni(slot_named(slot), 0, A(&is_copy))), "") << slot;
        EXPECT_EQ(is_copy, 0) << slot;
        EXPECT_STREQ(rt_ptr<const char>(jni(slot_named(slot), s, 0)), "h\xc3\xa9llo!") << slot;
    }

    char buf[8];
    memset(buf, 'x', sizeof buf);
    // Start 2, length 3 of "abcdef" writes "cde" and a terminator at buf[3], leaving buf[4] as
    // 'x'.
    jni(slot_named("GetStringUTFRegion"), rt_jni_new_string("abcdef"), 2, 3, A(buf));
    EXPECT_EQ(std::string(buf, 5), std::string("cde\0x", 5));
    // A zero-length region at the very end still writes the terminator.
    jni(slot_named("GetStringUTFRegion"), rt_jni_new_string("abcdef"), 6, 0, A(buf));
    EXPECT_EQ(buf[0], 0);

    // The host side reads anything that is not a string as empty text.
    EXPECT_STREQ(rt_jni_string(0), "");
    EXPECT_STREQ(rt_jni_string(rt_jni_responder()), "");
    EXPECT_STREQ(rt_jni_string(A(buf)), "");
    EXPECT_STREQ(rt_jni_string(rt_jni_new_string(nullptr)), "");
}

TEST_F(Jni, PrimitiveArraysOfEveryType) {
    // jni_types entries 1 through 8 name the eight primitive array families, and their names build
    // the slot names.
    for (int t = 1; t <= 8; t++) {
        const jni_type &type = jni_types[t];
        std::string name = type.name;
        uint64_t a = jni(slot_named(("New" + name + "Array").c_str()), 4);
        EXPECT_EQ(jni(slot_named("GetArrayLength"), a), 4u) << name;
        EXPECT_EQ(rt_jni_array_len(a), 4) << name;
        uint8_t is_copy = 1;
        auto *data =
            rt_ptr<uint8_t>(jni(slot_named(("Get" + name + "ArrayElements").c_str()), a, A(&is_copy)));
        EXPECT_EQ(is_copy, 0);
        for (int i = 0; i < 5 * type.size; i++)
            ASSERT_EQ(data[i], 0) << name << " byte " << i;
        // The critical pointer is the same storage as the elements pointer.
        EXPECT_EQ(jni(slot_named("GetPrimitiveArrayCritical"), a, 0), A(data)) << name;

        // Elements 1 and 2 written through the region slot land at size-scaled offsets.
        uint8_t in[16], out[32];
        for (int i = 0; i < 16; i++)
            in[i] = (uint8_t)(0x10 * t + i + 1);
        // Elements 1 and 2 start at byte offset type.size; for a four-byte type the input lands in
        // bytes 4..11, and elements 0 and 3 stay zero.
        jni(slot_named(("Set" + name + "ArrayRegion").c_str()), a, 1, 2, A(in));
        EXPECT_EQ(memcmp(data + type.size, in, 2 * type.size), 0) << name;
        EXPECT_EQ(data[0], 0) << name;
        EXPECT_EQ(data[3 * type.size], 0) << name;
        memset(out, 0xEE, sizeof out);
        // A region read of three elements copies 3 * size bytes, so out[3 * size] keeps its 0xEE
        // fill.
        jni(slot_named(("Get" + name + "ArrayRegion").c_str()), a, 0, 3, A(out));
        for (int i = 0; i < type.size; i++)
            EXPECT_EQ(out[i], 0) << name;
        EXPECT_EQ(memcmp(out + type.size, in, 2 * type.size), 0) << name;
        EXPECT_EQ(out[3 * type.size], 0xEE) << name;   // nothing beyond len elements
        // rt_jni_array_get reads only object arrays and gives 0 for anything else.
        EXPECT_EQ(rt_jni_array_get(a, 0), 0u) << name; // not an object array
    }
    uint64_t empty = jni(slot_named("NewByteArray"), 0);
    EXPECT_EQ(jni(slot_named("GetArrayLength"), empty), 0u);
    // A zero-length region of an empty array is accepted even with a null buffer.
    jni(slot_named("GetByteArrayRegion"), empty, 0, 0, 0);
}

TEST_F(Jni, ObjectArrays) {
    uint64_t cls = A(rt_jni_find_class("java/lang/String")), init = rt_jni_new_string("init");
    // Every element starts as the initial object passed as the third argument.
    uint64_t a = jni(slot_named("NewObjectArray"), 3, cls, init);
    EXPECT_EQ(jni(slot_named("GetArrayLength"), a), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(jni(slot_named("GetObjectArrayElement"), a, i), init);
    uint64_t v = rt_jni_new_string("v");
    jni(slot_named("SetObjectArrayElement"), a, 2, v);
    EXPECT_EQ(jni(slot_named("GetObjectArrayElement"), a, 2), v);
    EXPECT_EQ(rt_jni_array_get(a, 2), v);
    EXPECT_EQ(rt_jni_array_get(a, 0), init);
    // Out-of-range indices on either side, a non-array handle and a null handle all read as 0 or
    // length 0 instead of stopping.
    EXPECT_EQ(rt_jni_array_get(a, 3), 0u);
    EXPECT_EQ(rt_jni_array_get(a, -1), 0u);
    EXPECT_EQ(rt_jni_array_get(v, 0), 0u);
    EXPECT_EQ(rt_jni_array_len(v), 0);
    EXPECT_EQ(rt_jni_array_len(0), 0);
    // A null initial value leaves every element null.
    uint64_t nulls = jni(slot_named("NewObjectArray"), 2, cls, 0);
    EXPECT_EQ(jni(slot_named("GetObjectArrayElement"), nulls, 1), 0u);
}

TEST_F(Jni, DirectBuffersAndTheJavaVm) {
    static uint8_t storage[64];
    // The buffer wraps host storage by address and records its capacity.
    uint64_t b = jni(slot_named("NewDirectByteBuffer"), A(storage), 64);
    EXPECT_EQ(jni(slot_named("GetDirectBufferAddress"), b), A(storage));
    EXPECT_EQ(jni(slot_named("GetDirectBufferCapacity"), b), 64u);
    EXPECT_EQ(jni(slot_named("GetObjectClass"), b), A(rt_jni_find_class("java/nio/ByteBuffer")));
    uint64_t s = rt_jni_new_string("not a buffer");
    // A handle that is not a buffer gives address 0 and capacity -1.
    EXPECT_EQ(jni(slot_named("GetDirectBufferAddress"), s), 0u);
    EXPECT_EQ(jni(slot_named("GetDirectBufferCapacity"), s), ~0ull);

    uint64_t vm = 0;
    EXPECT_EQ(jni(slot_named("GetJavaVM"), A(&vm)), 0u);
    EXPECT_EQ(vm, rt_jni_vm());
    // A null out-pointer gives -1 and nothing is stored.
    EXPECT_EQ(jni(slot_named("GetJavaVM"), 0), ~0ull); // -1, nothing stored

    // The invoke interface: x0 is the JavaVM *, x1 the environment out-argument.
    for (int entry : {4, 5, 6, 7}) {
        vmr_cpu cpu{};
        uint64_t env = 0;
        cpu.x[0] = vm;
        cpu.x[1] = A(&env);
        cpu.x[2] = 0x10006;
        uint64_t target = rt_ptr<uint64_t>(*rt_ptr<uint64_t>(vm))[entry];
        rt_lookup(target)(&cpu, target);
        EXPECT_EQ(cpu.x[0], 0u) << entry;
        // In the standard invoke interface, entry 5 is DetachCurrentThread, which takes no
        // out-argument, so env stays 0. Entries 4, 6 and 7 all store the one environment, and
        // every entry returns 0.
        EXPECT_EQ(env, entry == 5 ? 0 : rt_jni_env()) << entry;
    }
}

// Every way the guest can misuse a slot stops the program, naming the slot and the caller.
TEST_F(Jni, MisuseStopsWithTheSlotAndCaller) {
    // Handles of three kinds, used below to pass the wrong kind to a slot.
    uint64_t bytes = rt_jni_new_string("x");
    uint64_t ints = jni(slot_named("NewIntArray"), 4);
    uint64_t objects = jni(slot_named("NewObjectArray"), 2, 0, 0);
    static char buf[64];
    // Thirty-three int parameters, one more than the decoder takes.
    uint64_t m = method("com/test/Misuse", "f", "(IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII)V");
    struct {
        const char *slot;
        std::vector<uint64_t> args;
        const char *message;
    } cases[] = {
        {"RegisterNatives",
         {},
         "JNI function RegisterNatives \\(#215\\) is not implemented \\(lr 0x7000123400"},
        {"NewObject", {}, "JNI function NewObject \\(#28\\) is not implemented \\(lr 0x7000123400"},
        {"reserved", {}, "JNI function reserved \\(#0\\) is not implemented"},
        {"GetIntField", {}, "JNI function GetIntField \\(#100\\) is not implemented"},
        {"SetStaticDoubleField", {}, "JNI function SetStaticDoubleField \\(#162\\) is not implemented"},
        {"FatalError", {text("boom")}, "FATAL: JNI FatalError: boom"},
        {"GetArrayLength", {0x1234}, "JNI GetArrayLength: handle 0x1234 is not an array \\(lr 0x7000123400"},
        {"GetArrayLength", {bytes}, "GetArrayLength: handle 0x[0-9a-f]+ is not an array"},
        {"GetIntArrayElements",
         {A(buf) + 1, 0},
         "GetIntArrayElements: handle 0x[0-9a-f]+ is not an array of"},
        {"GetByteArrayElements", {ints, 0}, "GetByteArrayElements: handle .* is not an array of that type"},
        {"GetPrimitiveArrayCritical", {objects, 0}, "is not a primitive array"},
        {"GetIntArrayRegion",
         {ints, 2, 3, A(buf)},
         "GetIntArrayRegion: elements 2..5 out of range for array .* of length 4"},
        {"SetIntArrayRegion",
         {ints, 0xFFFFFFFF, 1, A(buf)},
         "SetIntArrayRegion: elements -1..0 out of range"},
        {"GetIntArrayRegion",
         {ints, 0, 0xFFFFFFFF, A(buf)},
         "GetIntArrayRegion: elements 0..-1 out of range"},
        {"GetObjectArrayElement", {objects, 2}, "GetObjectArrayElement: elements 2..3 out of range"},
        {"SetObjectArrayElement",
         {ints, 0, 0},
         "SetObjectArrayElement: handle .* is not an array of that type"},
        {"NewIntArray", {0xFFFFFFFF}, "NewIntArray: negative array length -1"},
        {"GetStringUTFRegion",
         {bytes, 1, 1, A(buf)},
         "GetStringUTFRegion: bytes 1..2 out of range for string .* of 1 bytes"},
        {"GetStringUTFRegion", {ints, 0, 0, A(buf)}, "GetStringUTFRegion: handle .* is not a string"},
        {"GetStringUTFChars", {0x10, 0}, "GetStringUTFChars: handle 0x10 is not an object"},
        {"GetObjectClass", {A(buf)}, "GetObjectClass: handle .* is not an object"},
        {"FindClass", {0}, "JNI FindClass: null class name"},
        {"GetMethodID", {0, 0, text("()V")}, "JNI GetMethodID: null method name"},
        {"GetMethodID", {0x40, text("f"), text("()V")}, "GetMethodID: handle 0x40 is not a class"},
        {"CallVoidMethod", {0, 0x77}, "JNI CallVoidMethod: handle 0x77 is not a method ID"},
        {"CallNonvirtualVoidMethod", {0, 0, m + 8}, "CallNonvirtualVoidMethod: handle .* is not a method ID"},
        {"CallStaticVoidMethod", {0, m}, "CallStaticVoidMethod: signature .* has more than 32 parameters"},
    };
    // Each case runs in a child process that must exit with code 3. The messages are regexes, so
    // parentheses are escaped. 0xFFFFFFFF is read as the int -1, A(buf)+1 and 0x10 are not object
    // handles, and m+8 points inside a method record rather than at an ID.
    for (auto &c : cases) {
        vmr_cpu cpu{};
        EXPECT_EXIT(jni(cpu, slot_named(c.slot), c.args), testing::ExitedWithCode(3), c.message) << c.slot;
    }
}

// ---- Java calls ----

// One parameter value as a caller writes it: integers and handles as raw 64-bit registers,
// float and double as numbers.
struct value {
    // 'I' stands for every integer and handle type; only F and D carry number.
    char letter;
    uint64_t bits; // integers and handles
    double number; // F and D
};
value I(uint64_t v) { return {'I', v, 0}; }
value F(double v) { return {'F', 0, v}; }
value D(double v) { return {'D', 0, v}; }

// What the decoder must hand over: float bits in the low half, double bits, else the register.
uint64_t decoded(const value &v) {
    if (v.letter == 'D') {
        uint64_t b;
        memcpy(&b, &v.number, 8);
        return b;
    }
    if (v.letter == 'F') {
        float f = (float)v.number;
        uint32_t b;
        memcpy(&b, &f, 4);
        return b;
    }
    return v.bits;
}

// F and D both go to the guest as doubles, as C's variadic promotion passes a float, so the
// decoder must narrow F back using the signature.
guest_arg as_guest(const value &v) { return v.letter == 'I' ? gi(v.bits) : gd(v.number); }

// A call made from guest code: family 0 virtual, 1 nonvirtual, 2 static; form 0 plain, 1 V, 2 A.
struct guest_call {
    // f holds the guest CPU, stack, register save areas and va_list; jvalues backs the A form's
    // argument array.
    guest_frame f;
    std::vector<uint64_t> jvalues;

    void call(int family, int form, char ret, uint64_t method_id, const std::vector<value> &params) {
        // The bases are the slots of CallObjectMethod, CallNonvirtualObjectMethod and
        // CallStaticObjectMethod. Each return type spans three slots (plain, V, A), so an int
        // return in the plain virtual form must land on 49, the CallIntMethod slot checked in the
        // layout test.
        static const int bases[] = {34, 64, 114};
        int type = 0;
        while (jni_types[type].letter != ret && type < 9)
            type++;
        int slot = bases[family] + 3 * type + form;
        // The nonvirtual calls take the class in x2, which moves the ID to x3.
        int id_reg = family == 1 ? 3 : 2;
        // Unused argument registers hold recognisable junk, so a decoder that reads past the real
        // arguments gets visibly wrong values.
        for (int i = 0; i < 8; i++)
            f.cpu.x[i] = 0xBAD0 + i;
        f.cpu.x[0] = rt_jni_env();
        f.cpu.x[1] = rt_jni_responder();
        if (family == 1) f.cpu.x[2] = A(rt_jni_find_class("com/test/Base"));
        f.cpu.x[id_reg] = method_id;
        f.cpu.x[30] = CALLER;
        f.cpu.sp = A(f.stack);
        // gr is the next free integer register after the ID, vr the next vector register, and st
        // the single stack slot cursor that both kinds share.
        int gr = id_reg + 1, vr = 0, st = 0;
        std::vector<guest_arg> args;
        for (const value &v : params)
            args.push_back(as_guest(v));
        // The plain form is variadic under AAPCS64: integers fill x registers up to x7, floating
        // values fill v0..v7, and whatever is left goes to the stack in parameter order.
        if (form == 0) {
            for (const guest_arg &a : args) {
                if (!a.fp && gr < 8)
                    f.cpu.x[gr++] = a.bits;
                else if (a.fp && vr < 8)
                    f.cpu.v[vr++].d[0] = a.bits;
                else
                    f.stack[st++] = a.bits;
            }
        } else if (form == 1) {
            // As va_start leaves it in a variadic wrapper whose named arguments end at the ID.
            for (const guest_arg &a : args) {
                // Values go into the save areas where the wrapper's prologue would have spilled
                // them; each vector register takes 16 bytes, of which only the low 8 are written.
                if (!a.fp && gr < 8)
                    f.gr_save[gr++] = a.bits;
                else if (a.fp && vr < 8)
                    f.vr_save[2 * vr++] = a.bits;
                else
                    f.stack[st++] = a.bits;
            }
            // The tops point just past each save area; 8 general registers of 8 bytes and 8 vector
            // registers of 16 bytes.
            f.va.stack = A(f.stack);
            f.va.gr_top = A(f.gr_save + 8);
            f.va.vr_top = A(f.vr_save + 16);
            // The named arguments used x0 up to the ID, so 8 - (id_reg + 1) general slots remain
            // unread: -40 for virtual and static calls, -32 for nonvirtual. No vector register was
            // named, so all eight remain (-128).
            f.va.gr_offs = -8 * (8 - (id_reg + 1));
            f.va.vr_offs = -16 * 8;
            // The V form gets a pointer to the va_list in the register after the ID.
            f.cpu.x[id_reg + 1] = A(&f.va);
        } else {
            // The A form passes an array of 64-bit jvalue slots that already hold the decoded
            // bits, with floats as float bits.
            jvalues.clear();
            for (const value &v : params)
                jvalues.push_back(decoded(v));
            f.cpu.x[id_reg + 1] = A(jvalues.data());
        }
        // Taken straight from jni_table, which the layout test showed to be the environment's
        // table.
        uint64_t target = jni_table[slot];
        rt_lookup(target)(&f.cpu, target);
    }
};

// Every signature must decode to the same parameter slots in all three families and forms, with
// unused slots zero and integer registers passed through unnarrowed.
TEST_F(Jni, CallsDecodeTheSameArgumentsInEveryForm) {
    uint64_t str = rt_jni_new_string("s"), arr = jni(slot_named("NewIntArray"), 2);
    struct {
        const char *signature;
        std::vector<value> params;
    } cases[] = {
        {"()V", {}},
        {"(ZBCSIJFDLjava/lang/String;[I[[Ljava/lang/Object;)I",
         {I(1), I(0xFFFFFFFD), I(0x41), I(0x8000), I(0xFFFFFFFF), I(0x123456789ABCDEF0), F(1.5), D(-2.25),
          I(str), I(arr), I(0)}},
        // Eleven integers: five in x3..x7, six on the guest stack.
        {"(IIIIIIIIIII)J", {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(10), I(11)}},
        // Ten doubles and a float: eight in v0..v7, three on the stack.
        {"(DDDDDDDDDDF)D",
         {D(0.5), D(1.5), D(2.5), D(3.5), D(4.5), D(5.5), D(6.5), D(7.5), D(8.5), D(9.5), F(-0.25)}},
        // Both kinds overflow into the one stack cursor, interleaved in parameter order.
        {"(JDJDJDJDJDJDJDJDJDF)F",
         {I(1), D(1), I(2), D(2), I(3), D(3), I(4), D(4), I(5), D(5), I(6), D(6), I(7), D(7), I(8), D(8),
          I(9), D(9), F(10)}},
        {"([[J[Ljava/lang/String;Lcom/x/Y;Z)Ljava/lang/String;", {I(arr), I(0), I(str), I(0)}},
    };
    uint64_t m_virtual = 0;
    for (auto &c : cases) {
        // Each lookup makes its own ID, which the final count of 3 relies on: the last virtual ID
        // sees only its own three forms.
        uint64_t ids[3] = {method("com/test/Calls", "call", c.signature),
                           method("com/test/Calls", "call", c.signature),
                           method("com/test/Calls", "call", c.signature, true)};
        m_virtual = ids[0];
        std::vector<uint64_t> expected(JNI_MAX_PARAMS, 0);
        for (size_t i = 0; i < c.params.size(); i++)
            expected[i] = decoded(c.params[i]);
        // The return letter follows ')'. Array returns use the object slots, so '[' is called as
        // 'L'.
        const char *close = strchr(c.signature, ')');
        for (int family = 0; family < 3; family++)
            for (int form = 0; form < 3; form++) {
                s_java.calls.clear();
                guest_call g;
                g.call(family, form, close[1] == '[' ? 'L' : close[1], ids[family], c.params);
                ASSERT_EQ(s_java.calls.size(), 1u);
                const java_call &got = s_java.calls[0];
                EXPECT_EQ(got.method, "call");
                EXPECT_EQ(got.class_name, "com/test/Calls");
                EXPECT_EQ(got.signature, c.signature);
                EXPECT_EQ(got.args, expected) << c.signature << " family " << family << " form " << form;
                // Each integer read advances gr_offs by 8 and each floating value advances vr_offs
                // by 16, stopping at 0 once the save area is used up. Eleven ints in a virtual
                // call use the five free slots, so gr_offs ends at 0.
                if (form == 1) { // the guest sees its va_list consumed
                    int free_gr = 8 - (family == 1 ? 4 : 3), ints = 0, fps = 0;
                    for (const value &v : c.params)
                        (v.letter == 'I' ? ints : fps)++;
                    EXPECT_EQ(g.f.va.gr_offs, -8 * std::max(0, free_gr - ints)) << c.signature;
                    EXPECT_EQ(g.f.va.vr_offs, -16 * std::max(0, 8 - fps)) << c.signature;
                }
            }
    }
    // 3 families × 3 forms makes nine calls, but this ID was used only by the virtual family.
    EXPECT_EQ(rt_ptr<jni_method_id>(m_virtual)->call_count, 3u); // one ID per family
}

// Floating results must land in v0 with its upper 64 bits cleared over the 0xFF fill. Other
// results go to x0 unchanged, so an int's 0xFFFFFFFF is not sign-extended, and an unhandled call
// gives 0.
TEST_F(Jni, ResultsGoToX0OrV0ByTheReturnType) {
    s_java.handled = 1;
    uint64_t dbl;
    double d = -2.5;
    memcpy(&dbl, &d, 8);
    uint64_t handle = rt_jni_new_string("answer");
    struct {
        const char *signature;
        int handled;
        uint64_t result;
        bool in_v0;
        uint64_t expected; // x0, or the low 64 bits of v0
    } cases[] = {
        {"()F", 1, 0x3FC00000, true, 0x3FC00000},
        {"()D", 1, dbl, true, dbl},
        {"(I)I", 1, 0xFFFFFFFF, false, 0xFFFFFFFF},
        {"()J", 1, 0x8000000000000001, false, 0x8000000000000001},
        {"()Z", 0, 0, false, 0},
        {"()V", 0, 0, false, 0},
        {"()Ljava/lang/String;", 1, handle, false, handle},
        {"()Ljava/lang/Object;", 0, 0, false, 0},
        {"()[Ljava/lang/String;", 0, 0, false, 0},
    };
    for (auto &c : cases) {
        s_java.handled = c.handled;
        s_java.result = c.result;
        char ret = strchr(c.signature, ')')[1];
        guest_call g;
        // The 0xFF fill shows whether the upper half of v0 gets cleared.
        memset(&g.f.cpu.v[0], 0xFF, 16);
        g.call(2, 0, ret == '[' ? 'L' : ret, method(nullptr, "result", c.signature, true), {I(7)});
        if (c.in_v0) {
            EXPECT_EQ(g.f.cpu.v[0].d[0], c.expected) << c.signature;
            EXPECT_EQ(g.f.cpu.v[0].d[1], 0u) << c.signature;
        } else {
            EXPECT_EQ(g.f.cpu.x[0], c.expected) << c.signature;
        }
    }
    // An unanswered string method gets a fresh empty string, never null.
    s_java.handled = 0;
    s_java.result = 0;
    guest_call g;
    g.call(2, 2, 'L', method("com/test/R", "name", "()Ljava/lang/String;", true), {});
    ASSERT_NE(g.f.cpu.x[0], 0u);
    // Comparing pointers tells a real string object from the shared empty text that non-strings
    // read as.
    EXPECT_NE(rt_jni_string(g.f.cpu.x[0]), rt_jni_string(0)); // a string object, not the fallback
    EXPECT_STREQ(rt_jni_string(g.f.cpu.x[0]), "");
    EXPECT_EQ(jni(slot_named("GetObjectClass"), g.f.cpu.x[0]), A(rt_jni_find_class("java/lang/String")));
}

// A method's first three unhandled calls are logged, and the third carries the mark; verbose mode
// logs all five without it. Each pass uses its own method so the first pass's count does not carry
// over.
TEST_F(Jni, UnhandledCallsAreLoggedThreeTimesUnlessVerbose) {
    for (bool verbose : {false, true}) {
        rt_verbose = verbose;
        // method() is not inside the capture, so only the calls' own log lines are collected.
        uint64_t m = method("com/test/Log", verbose ? "again" : "once", "(I)V");
        testing::internal::CaptureStderr();
        for (int i = 1; i <= 5; i++) {
            guest_call g;
            g.call(0, 0, 'V', m, {I((uint64_t)i)});
        }
        auto lines = log_lines(testing::internal::GetCapturedStderr(), "JAVA ");
        std::string name = verbose ? "again" : "once";
        std::vector<std::string> expected;
        for (int i = 1; i <= (verbose ? 5 : 3); i++)
            expected.push_back("JAVA (unhandled) com/test/Log." + name + "(" + std::to_string(i) + ")" +
                               (i == 3 && !verbose ? "  [further calls not logged]" : ""));
        EXPECT_EQ(lines, expected);
    }

    // Handled calls appear only in verbose mode, without the mark.
    s_java.handled = 1;
    // A handled call is silent unless verbose.
    uint64_t m = method("com/test/Log", "handled", "(F)V");
    for (bool verbose : {false, true}) {
        rt_verbose = verbose;
        testing::internal::CaptureStderr();
        guest_call g;
        // The float argument comes through the V form and prints as 0.5.
        g.call(0, 1, 'V', m, {F(0.5)});
        auto lines = log_lines(testing::internal::GetCapturedStderr(), "JAVA ");
        EXPECT_EQ(lines, verbose ? std::vector<std::string>{"JAVA com/test/Log.handled(0.5)"}
                                 : std::vector<std::string>{});
    }
}

// Each parameter prints by its letter: the integer types as signed numbers of their width (0xFF as
// a B is -1, 0x1234ABCD as a C is 43981, 0x8000 as an S is -32768), strings quoted, arrays as
// their class and length, other objects as their class in angle brackets, and 0 as null.
TEST_F(Jni, LoggedArgumentsShowEachParameterByItsType) {
    uint64_t names = jni(slot_named("NewObjectArray"), 2, 0, 0);
    uint64_t ints = jni(slot_named("NewIntArray"), 4);
    const char *sig =
        "(ZZIBCSJFDLjava/lang/String;[ILjava/lang/Object;Ljava/lang/Object;[Ljava/lang/String;)V";
    testing::internal::CaptureStderr();
    guest_call g;
    g.call(0, 0, 'V', method("com/test/Show", "show", sig),
           {I(1), I(2), I(0xFFFFFFFB), I(0xFF), I(0x1234ABCD), I(0x8000), I((uint64_t)-7), F(1.5), D(-2.25),
            I(rt_jni_new_string("hi")), I(ints), I(rt_jni_responder()), I(0), I(names)});
    auto lines = log_lines(testing::internal::GetCapturedStderr(), "JAVA ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "JAVA (unhandled) com/test/Show.show(true, false, -5, -1, 43981, -32768, -7, 1.5, -2.25, "
              "\"hi\", [I[4], <com/orindale/android/INativeResponder>, null, [Ljava/lang/String;[2])");

    // Strings are cut at 200 bytes; the whole argument text at 1023.
    std::string long_text(300, 'a');
    testing::internal::CaptureStderr();
    std::vector<value> many;
    for (int i = 0; i < 8; i++)
        many.push_back(I(rt_jni_new_string(long_text.c_str())));
    g.call(2, 0, 'V',
           method(nullptr, "many",
                  "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                  "Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                  "Ljava/lang/String;Ljava/lang/String;)V",
                  true),
           many);
    lines = log_lines(testing::internal::GetCapturedStderr(), "JAVA ");
    ASSERT_EQ(lines.size(), 1u);
    // Eight 300-byte strings print as 202-character quoted pieces, about 1630 characters in all,
    // so the argument text stops at 1023 and the closing ")" is still added.
    std::string quoted = "\"" + std::string(200, 'a') + "\"";
    std::string prefix = "JAVA (unhandled) ?.many(" + quoted + ", " + quoted + ", ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(lines[0].size(), strlen("JAVA (unhandled) ?.many(") + 1023 + strlen(")"));
}

// Field IDs are nonzero and logged as class.name signature, with "?" for a null class.
TEST_F(Jni, FieldIdsAreLoggedAndNeverRead) {
    testing::internal::CaptureStderr();
    uint64_t cls = A(rt_jni_find_class("com/test/Fields"));
    uint64_t f = jni(slot_named("GetFieldID"), cls, text("count"), text("I"));
    uint64_t g = jni(slot_named("GetStaticFieldID"), 0, text("TAG"), text("Ljava/lang/String;"));
    auto lines = log_lines(testing::internal::GetCapturedStderr(), "JNI Get");
    EXPECT_NE(f, 0u);
    EXPECT_NE(g, 0u);
    EXPECT_EQ(lines, (std::vector<std::string>{"JNI GetFieldID com/test/Fields.count I",
                                               "JNI GetStaticFieldID ?.TAG Ljava/lang/String;"}));
}

// Handle checks have to cover every pool chunk, not just the first.
TEST_F(Jni, HandlesAreCheckedAgainstEveryRecordMade) {
    // Enough strings to fill more than one pool chunk.
    std::vector<uint64_t> handles;
    for (int i = 0; i < 5000; i++)
        handles.push_back(rt_jni_new_string(std::to_string(i).c_str()));
    // Indices on both sides of 4096 check that records past a chunk boundary still resolve.
    for (int i : {0, 1, 4095, 4096, 4097, 4999})
        EXPECT_EQ(rt_jni_string(handles[i]), std::to_string(i));
    uint64_t last = handles.back();
    // An address inside a record, the next record not yet handed out, and a host variable's
    // address all read as empty text.
    EXPECT_STREQ(rt_jni_string(last + 8), "");                  // inside a record
    EXPECT_STREQ(rt_jni_string(last + sizeof(jni_object)), ""); // a record not handed out yet
    EXPECT_STREQ(rt_jni_string(A(&handles)), "");
    EXPECT_EQ(jni_lookup(last), rt_ptr<jni_object>(last));
    EXPECT_EQ(jni_lookup_method(last), nullptr); // method IDs are a pool of their own
}

} // namespace
