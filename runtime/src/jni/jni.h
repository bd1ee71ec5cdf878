// The JNI environment and Java VM the game's native code talks to, and the object model
// behind their handles, as the host side uses it.
#pragma once

#include <cstdint>

// Builds the function tables and their thunks; once, after the game image is loaded.
void rt_jni_init();
uint64_t rt_jni_env(); // the guest's JNIEnv *
uint64_t rt_jni_vm();  // the guest's JavaVM *

uint64_t rt_jni_new_string(const char *utf8);              // a copy of the text; null gives ""
uint64_t rt_jni_responder();                               // the activity's responder object
const char *rt_jni_string(uint64_t handle);                // "" for null or anything not a string
int32_t rt_jni_array_len(uint64_t handle);                 // 0 for null or anything not an array
uint64_t rt_jni_array_get(uint64_t handle, int64_t index); // object arrays only; else 0


// ---- the game's Java side: the methods its native code calls on the activity ----

// Starts the Java side of a run. A test run that skips videos never starts one.
void rt_platform_init(bool skip_videos);

// Tests replace the Java side with this hook to see and answer the decoded calls: the class the
// method ID was looked up in, the method's name and JNI signature, one 64-bit slot per parameter
// in signature order, and the result slot (0 on entry). Returns nonzero when it handled the call.
using rt_java_hook = int (*)(const char *class_name, const char *method, const char *signature,
                             const uint64_t *args, uint64_t *result);
extern rt_java_hook rt_java_test_hook;

// Maps a native entry point's short name to its guest address (stops the run when missing).
typedef uint64_t (*rt_entry_lookup)(const char *name);
// Runs the native callbacks queued by Java calls since the last frame.
void rt_platform_frame(rt_entry_lookup lookup);

bool rt_platform_quit_requested(); // the game called exitGame
void rt_platform_reset();          // empties the queue and forgets a quit (tests)
