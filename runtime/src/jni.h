// The JNI environment and Java VM the game's native code talks to, and the object model
// behind their handles, as the host side uses it.
#pragma once

#include <cstdint>

struct jni_object;

// Builds the function tables and their thunks; once, after the game image is loaded.
void rt_jni_init();
uint64_t rt_jni_env(); // the guest's JNIEnv *
uint64_t rt_jni_vm();  // the guest's JavaVM *

uint64_t rt_jni_new_string(const char *utf8);              // a copy of the text; null gives ""
uint64_t rt_jni_responder();                               // the activity's responder object
const char *rt_jni_string(uint64_t handle);                // "" for null or anything not a string
int32_t rt_jni_array_len(uint64_t handle);                 // 0 for null or anything not an array
uint64_t rt_jni_array_get(uint64_t handle, int64_t index); // object arrays only; else 0

// The one class object of a name, created on first use.
jni_object *find_class(const char *name);
