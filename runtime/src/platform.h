// The game's Java side: the methods its native code calls on the activity, and the native
// callbacks those methods make later.
#pragma once

#include <cstdint>

// One decoded Java call: the class the method ID was looked up in, the method's name and
// JNI signature, one 64-bit slot per parameter in signature order, and the result slot
// (0 on entry). Returns nonzero when the method was handled.
int rt_java_dispatch(const char *class_name, const char *method, const char *signature, const uint64_t *args,
                     uint64_t *result);

// Tests replace the Java side with this hook to see and answer the decoded calls.
using rt_java_hook = int (*)(const char *class_name, const char *method, const char *signature,
                             const uint64_t *args, uint64_t *result);
extern rt_java_hook rt_java_test_hook;

// Maps a native entry point's short name to its guest address (stops the run when missing).
typedef uint64_t (*rt_entry_lookup)(const char *name);
// Runs the native callbacks queued by Java calls since the last frame.
void rt_platform_frame(rt_entry_lookup lookup);

extern volatile int rt_quit_requested;  // the game called exitGame
void rt_platform_reset();               // empties the queue (tests)
