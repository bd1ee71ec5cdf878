// The game's Java side: the methods its native code calls on the activity.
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
