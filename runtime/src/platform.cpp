// The game's Java side. No method is answered yet: every call reaches the JNI layer as
// unhandled and is logged there.
#include "platform.h"

rt_java_hook rt_java_test_hook;

int rt_java_dispatch(const char *class_name, const char *method, const char *signature, const uint64_t *args,
                     uint64_t *result) {
    *result = 0;
    if (rt_java_test_hook) return rt_java_test_hook(class_name, method, signature, args, result);
    return 0;
}
