// Inside jni/: the records behind handles, the function table and the slot implementations
// shared by its files. Only jni/ and its tests include it.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "jni/jni.h"

constexpr int JNI_SLOTS = 233;
constexpr int JNI_VM_SLOTS = 8;
constexpr int JNI_MAX_CLASSES = 256;
constexpr int JNI_MAX_PARAMS = 32;

enum jni_kind : int32_t { JNI_CLASS = 0, JNI_STRING = 1, JNI_RESPONDER = 2, JNI_ARRAY = 3, JNI_BUFFER = 4 };

struct jni_object {
    int32_t kind;           // jni_kind
    char elem_type;         // arrays: one of "ZBCSIJFD", or 'L' for objects
    const char *class_name; // slash form; null for arrays
    char *text;             // strings: owned UTF-8 text
    int64_t length;         // arrays: element count; direct buffers: capacity in bytes
    void *data;             // arrays: owned storage of length + 1 elements; buffers: the guest's
};

// The one class object of a name, created on first use.
jni_object *rt_jni_find_class(const char *name);

struct jni_method_id {
    const char *class_name; // borrowed from the class object, or "?"
    char *name;
    char *signature;
    uint64_t is_static;
    uint64_t call_count; // only decides how many calls are logged
};

struct jni_field_id {
    char *name;
    char *signature;
};

// Guest-visible tables in the JNI 1.6 layout.
extern uint64_t jni_env_obj;
extern uint64_t jni_table[JNI_SLOTS];
extern uint64_t vm_obj;
extern uint64_t vm_table[JNI_VM_SLOTS];
extern const char *jni_names[JNI_SLOTS];

// The JNI function table: one row per slot. Every implementation learns its slot number, which
// names it in messages and, for the families, selects the element type and calling form.
using jni_impl = void (*)(vmr_cpu *s, int slot);
struct jni_function {
    const char *name;
    jni_impl impl;
};
extern jni_function jni_functions[JNI_SLOTS];
void jni_functions_fill();  // names and implementations; idempotent
vmr_fn jni_entry(int slot); // the host function registered for the slot's thunk

// Element types: Object, the eight primitives Boolean..Double, Void.
struct jni_type {
    const char *name;
    char letter;
    int size;
};
extern const jni_type jni_types[10];
int jni_elem_size(char letter);

// Stops: slot name and number or the message, with the guest caller from x30.
[[noreturn]] void jni_unimplemented(vmr_cpu *s, int slot);
[[noreturn]] void jni_bad_handle(vmr_cpu *s, int slot, uint64_t handle, const char *wanted);

// Objects and handles. jni_lookup returns the record of a handle made here, else null.
jni_object *jni_new_object(int32_t kind, const char *class_name);
jni_object *jni_lookup(uint64_t handle);
jni_method_id *jni_lookup_method(uint64_t handle);
jni_method_id *jni_new_method_id();
jni_object *jni_new_array(char elem_type, int64_t length);

// Slot implementations that live in their own files.
void jni_dispatch(vmr_cpu *s, int slot); // every Call*Method form
void jni_get_method_id(vmr_cpu *s, int slot);
void jni_get_field_id(vmr_cpu *s, int slot);
void jni_new_primitive_array(vmr_cpu *s, int slot);
void jni_get_array_elements(vmr_cpu *s, int slot);
void jni_get_array_region(vmr_cpu *s, int slot);
void jni_set_array_region(vmr_cpu *s, int slot);
void jni_do_nothing(vmr_cpu *s, int slot);
void jni_answer(vmr_cpu *s, int slot); // the fixed answer the table gives the slot
void jni_FindClass(vmr_cpu *s, int slot);
void jni_FatalError(vmr_cpu *s, int slot);
void jni_return_handle(vmr_cpu *s, int slot);
void jni_IsSameObject(vmr_cpu *s, int slot);
void jni_GetObjectClass(vmr_cpu *s, int slot);
void jni_GetStringUTFLength(vmr_cpu *s, int slot);
void jni_NewStringUTF(vmr_cpu *s, int slot);
void jni_GetStringUTFChars(vmr_cpu *s, int slot);
void jni_GetArrayLength(vmr_cpu *s, int slot);
void jni_NewObjectArray(vmr_cpu *s, int slot);
void jni_GetObjectArrayElement(vmr_cpu *s, int slot);
void jni_SetObjectArrayElement(vmr_cpu *s, int slot);
void jni_GetJavaVM(vmr_cpu *s, int slot);
void jni_GetStringUTFRegion(vmr_cpu *s, int slot);
void jni_NewDirectByteBuffer(vmr_cpu *s, int slot);
void jni_GetDirectBufferAddress(vmr_cpu *s, int slot);
void jni_GetDirectBufferCapacity(vmr_cpu *s, int slot);

// One decoded Java call (see rt_java_hook); returns nonzero when the method was handled.
int rt_java_dispatch(const char *class_name, const char *method, const char *signature, const uint64_t *args,
                     uint64_t *result);
