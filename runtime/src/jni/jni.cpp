// The JNI environment and Java VM: the guest-visible tables, the object model behind handles,
// the host side's view of it and the slots that manage references and classes.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "jni/jni_internal.h"

uint64_t jni_env_obj;
uint64_t jni_table[JNI_SLOTS];
uint64_t vm_obj;
uint64_t vm_table[JNI_VM_SLOTS];

namespace {

// Records behind handles come from chunked pools, so a handle can be checked against every
// record ever made without trusting the guest's pointer. Records are never freed.
constexpr uint64_t POOL_CHUNK = 4096; // records per chunk
constexpr int POOL_CHUNKS = 16384;

struct pool {
    const char *what;
    size_t record_size;
    uint8_t *chunks[POOL_CHUNKS];
    std::atomic<uint64_t> count; // records handed out; a chunk is published before its first record
};

struct class_entry {
    const char *name;
    jni_object *object;
};

struct {
    std::mutex pool_lock; // creating records
    pool objects{"JNI objects", sizeof(jni_object), {}, {}};
    pool methods{"JNI method IDs", sizeof(jni_method_id), {}, {}};
    std::mutex jni_lock; // the class table
    class_entry classes[JNI_MAX_CLASSES];
    int n_classes;
    std::atomic<jni_object *> responder;
    bool initialised;
} s_jni;

void *pool_new(pool *p) {
    std::lock_guard<std::mutex> guard(s_jni.pool_lock);
    uint64_t n = p->count.load(std::memory_order_relaxed);
    uint64_t chunk = n / POOL_CHUNK;
    if (chunk >= POOL_CHUNKS) rt_fatal("too many %s (%llu)", p->what, (unsigned long long)n);
    if (n % POOL_CHUNK == 0) {
        p->chunks[chunk] = static_cast<uint8_t *>(calloc(POOL_CHUNK, p->record_size));
        if (!p->chunks[chunk]) rt_fatal("out of memory for %s", p->what);
    }
    void *record = p->chunks[chunk] + (n % POOL_CHUNK) * p->record_size;
    p->count.store(n + 1, std::memory_order_release);
    return record;
}

void *pool_find(pool *p, uint64_t handle) {
    uint64_t n = p->count.load(std::memory_order_acquire);
    uint64_t size = p->record_size;
    // Newest chunks first: the handles the guest passes are mostly recent ones.
    for (uint64_t chunk = (n + POOL_CHUNK - 1) / POOL_CHUNK; chunk-- > 0;) {
        uint64_t offset = handle - rt_addr(p->chunks[chunk]);
        if (offset >= POOL_CHUNK * size) continue;
        if (offset % size || chunk * POOL_CHUNK + offset / size >= n) return nullptr;
        return p->chunks[chunk] + offset;
    }
    return nullptr;
}

char *copy_text(const char *text) {
    char *copy = strdup(text ? text : "");
    if (!copy) rt_fatal("out of memory for JNI text");
    return copy;
}

// A text argument of a slot: the guest's pointer, which must not be null.
const char *guest_text(vmr_cpu *s, int slot, uint64_t address, const char *what) {
    if (!address) rt_fatal("JNI %s: null %s (lr %s)", jni_names[slot], what, rt_symbol_name(s->x[30]));
    return rt_ptr<const char>(address);
}

void vm_attach(vmr_cpu *s, uint64_t) {
    // Every thread shares the one environment; nothing is created per thread.
    if (!rt_arg_u64(s, 1)) return rt_ret_int(s, -1);
    *rt_arg_ptr<uint64_t>(s, 1) = rt_jni_env();
    rt_ret_int(s, 0);
}

void vm_detach(vmr_cpu *s, uint64_t) { rt_ret_int(s, 0); }

} // namespace

// ---- objects ----

jni_object *jni_new_object(int32_t kind, const char *class_name) {
    auto *o = static_cast<jni_object *>(pool_new(&s_jni.objects));
    o->kind = kind;
    o->class_name = class_name;
    return o;
}

jni_object *jni_lookup(uint64_t handle) {
    return static_cast<jni_object *>(pool_find(&s_jni.objects, handle));
}

jni_method_id *jni_new_method_id() { return static_cast<jni_method_id *>(pool_new(&s_jni.methods)); }

jni_method_id *jni_lookup_method(uint64_t handle) {
    return static_cast<jni_method_id *>(pool_find(&s_jni.methods, handle));
}

jni_object *jni_new_array(char elem_type, int64_t length) {
    jni_object *o = jni_new_object(JNI_ARRAY, nullptr);
    o->elem_type = elem_type;
    o->length = length;
    // One element more than asked: a guest that reads a string-like array up to a terminator
    // finds a zero.
    o->data = calloc((size_t)length + 1, (size_t)jni_elem_size(elem_type));
    if (!o->data) rt_fatal("out of memory for a JNI array of %lld elements", (long long)length);
    return o;
}

jni_object *rt_jni_find_class(const char *name) {
    std::unique_lock<std::mutex> guard(s_jni.jni_lock);
    for (int i = 0; i < s_jni.n_classes; i++)
        if (strcmp(s_jni.classes[i].name, name) == 0) return s_jni.classes[i].object;
    if (s_jni.n_classes >= JNI_MAX_CLASSES)
        rt_fatal("too many JNI classes (%d), at %s", JNI_MAX_CLASSES, name);
    char *copy = copy_text(name);
    jni_object *o = jni_new_object(JNI_CLASS, copy);
    s_jni.classes[s_jni.n_classes++] = {copy, o};
    guard.unlock();
    rt_log("JNI FindClass %s", name);
    return o;
}

[[noreturn]] void jni_bad_handle(vmr_cpu *s, int slot, uint64_t handle, const char *wanted) {
    rt_fatal("JNI %s: handle 0x%llx is not %s (lr %s)", jni_names[slot], (unsigned long long)handle, wanted,
             rt_symbol_name(s->x[30]));
}

// ---- host side ----

uint64_t rt_jni_new_string(const char *utf8) {
    jni_object *o = jni_new_object(JNI_STRING, "java/lang/String");
    o->text = copy_text(utf8);
    return rt_addr(o);
}

uint64_t rt_jni_responder() {
    // Created by the frame loop on the main thread before guest threads run; the lock only
    // keeps a second early caller from making a second object.
    jni_object *r = s_jni.responder.load();
    if (r) return rt_addr(r);
    std::lock_guard<std::mutex> guard(s_jni.jni_lock);
    r = s_jni.responder.load();
    if (!r) {
        r = jni_new_object(JNI_RESPONDER, "com/orindale/android/INativeResponder");
        s_jni.responder.store(r);
    }
    return rt_addr(r);
}

const char *rt_jni_string(uint64_t handle) {
    jni_object *o = handle ? jni_lookup(handle) : nullptr;
    return o && o->kind == JNI_STRING && o->text ? o->text : "";
}

int32_t rt_jni_array_len(uint64_t handle) {
    jni_object *o = handle ? jni_lookup(handle) : nullptr;
    return o && o->kind == JNI_ARRAY ? (int32_t)o->length : 0;
}

uint64_t rt_jni_array_get(uint64_t handle, int64_t index) {
    jni_object *o = handle ? jni_lookup(handle) : nullptr;
    if (!o || o->kind != JNI_ARRAY || o->elem_type != 'L' || index < 0 || index >= o->length) return 0;
    return static_cast<uint64_t *>(o->data)[index];
}

uint64_t rt_jni_env() { return rt_addr(&jni_env_obj); }
uint64_t rt_jni_vm() { return rt_addr(&vm_obj); }

void rt_jni_init() {
    if (s_jni.initialised) return;
    jni_functions_fill();
    for (int i = 0; i < JNI_SLOTS; i++)
        jni_table[i] = rt_thunk(jni_entry(i), jni_names[i]);
    jni_env_obj = rt_addr(jni_table);
    vm_table[4] = rt_thunk(vm_attach, "AttachCurrentThread");
    vm_table[5] = rt_thunk(vm_detach, "DetachCurrentThread");
    vm_table[6] = rt_thunk(vm_attach, "GetEnv"); // same effect: store the environment, answer 0
    vm_table[7] = rt_thunk(vm_attach, "AttachCurrentThreadAsDaemon");
    vm_obj = rt_addr(vm_table);
    s_jni.initialised = true;
}

// ---- slots: classes, references, the VM ----

void jni_FindClass(vmr_cpu *s, int slot) {
    rt_ret_ptr(s, rt_jni_find_class(guest_text(s, slot, rt_arg_u64(s, 1), "class name")));
}

void jni_FatalError(vmr_cpu *s, int slot) {
    rt_fatal("JNI FatalError: %s", rt_arg_u64(s, 1) ? rt_arg_str(s, 1) : "(null)");
}

void jni_return_handle(vmr_cpu *s, int) { s->x[0] = rt_arg_u64(s, 1); }

void jni_IsSameObject(vmr_cpu *s, int) { s->x[0] = rt_arg_u64(s, 1) == rt_arg_u64(s, 2) ? 1 : 0; }

void jni_GetObjectClass(vmr_cpu *s, int slot) {
    const char *name = "java/lang/Object";
    if (rt_arg_u64(s, 1)) {
        jni_object *o = jni_lookup(rt_arg_u64(s, 1));
        if (!o) jni_bad_handle(s, slot, rt_arg_u64(s, 1), "an object");
        if (o->class_name) name = o->class_name;
    }
    rt_ret_ptr(s, rt_jni_find_class(name));
}

void jni_GetJavaVM(vmr_cpu *s, int) {
    if (!rt_arg_u64(s, 1)) return rt_ret_int(s, -1);
    *rt_arg_ptr<uint64_t>(s, 1) = rt_jni_vm();
    rt_ret_int(s, 0);
}

// ---- slots: strings ----

namespace {

// The string behind a handle that must be a string made here.
jni_object *string_arg(vmr_cpu *s, int slot, uint64_t handle) {
    jni_object *o = jni_lookup(handle);
    if (!o || o->kind != JNI_STRING) jni_bad_handle(s, slot, handle, "a string");
    return o;
}

void clear_is_copy(uint64_t address) {
    if (address) *rt_ptr<uint8_t>(address) = 0;
}

} // namespace

void jni_NewStringUTF(vmr_cpu *s, int) { s->x[0] = rt_jni_new_string(rt_arg_str(s, 1)); }

void jni_GetStringUTFLength(vmr_cpu *s, int slot) {
    if (!rt_arg_u64(s, 1)) return rt_ret_int(s, 0);
    jni_object *o = jni_lookup(rt_arg_u64(s, 1));
    if (!o) jni_bad_handle(s, slot, rt_arg_u64(s, 1), "an object");
    rt_ret_int(s, o->text ? (int32_t)strlen(o->text) : 0);
}

void jni_GetStringUTFChars(vmr_cpu *s, int slot) {
    clear_is_copy(rt_arg_u64(s, 2));
    if (!rt_arg_u64(s, 1)) return rt_ret_ptr(s, "");
    jni_object *o = jni_lookup(rt_arg_u64(s, 1));
    if (!o) jni_bad_handle(s, slot, rt_arg_u64(s, 1), "an object");
    rt_ret_ptr(s, o->text ? o->text : "");
}

void jni_GetStringUTFRegion(vmr_cpu *s, int slot) {
    jni_object *o = string_arg(s, slot, rt_arg_u64(s, 1));
    int64_t start = rt_arg_i32(s, 2), len = rt_arg_i32(s, 3);
    int64_t size = (int64_t)strlen(o->text);
    if (start < 0 || len < 0 || start + len > size)
        rt_fatal("JNI %s: bytes %lld..%lld out of range for string 0x%llx of %lld bytes (lr %s)",
                 jni_names[slot], (long long)start, (long long)(start + len),
                 (unsigned long long)rt_arg_u64(s, 1), (long long)size, rt_symbol_name(s->x[30]));
    char *buf = rt_arg_ptr<char>(s, 4);
    memcpy(buf, o->text + start, (size_t)len);
    buf[len] = 0;
}

// ---- slots: arrays and direct buffers ----

namespace {

// The array behind a handle; `elem` 0 accepts any element type, '*' any primitive type.
jni_object *array_arg(vmr_cpu *s, int slot, uint64_t handle, char elem) {
    jni_object *o = jni_lookup(handle);
    bool ok = o && o->kind == JNI_ARRAY;
    if (ok && elem == '*')
        ok = o->elem_type != 'L';
    else if (ok && elem)
        ok = o->elem_type == elem;
    if (!ok) {
        static const char *const wanted[] = {"an array", "a primitive array", "an array of that type"};
        jni_bad_handle(s, slot, handle, wanted[elem == 0 ? 0 : elem == '*' ? 1 : 2]);
    }
    return o;
}

void check_index(vmr_cpu *s, int slot, jni_object *a, int64_t index, int64_t count) {
    if (index < 0 || count < 0 || index + count > a->length)
        rt_fatal("JNI %s: elements %lld..%lld out of range for array 0x%llx of length %lld (lr %s)",
                 jni_names[slot], (long long)index, (long long)(index + count),
                 (unsigned long long)rt_addr(a), (long long)a->length, rt_symbol_name(s->x[30]));
}

int64_t new_length(vmr_cpu *s, int slot, uint64_t reg) {
    int64_t length = (int32_t)reg;
    if (length < 0)
        rt_fatal("JNI %s: negative array length %lld (lr %s)", jni_names[slot], (long long)length,
                 rt_symbol_name(s->x[30]));
    return length;
}

// The primitive type of a slot of the array families (175-214), eight slots per family.
const jni_type &primitive_of(int slot) { return jni_types[1 + (slot - 175) % 8]; }

} // namespace

void jni_GetArrayLength(vmr_cpu *s, int slot) {
    rt_ret_int(s, (int32_t)array_arg(s, slot, rt_arg_u64(s, 1), 0)->length);
}

void jni_NewObjectArray(vmr_cpu *s, int slot) {
    jni_object *a = jni_new_array('L', new_length(s, slot, rt_arg_u64(s, 1)));
    auto *elems = static_cast<uint64_t *>(a->data);
    for (int64_t i = 0; i < a->length; i++)
        elems[i] = rt_arg_u64(s, 3);
    rt_ret_ptr(s, a);
}

void jni_GetObjectArrayElement(vmr_cpu *s, int slot) {
    jni_object *a = array_arg(s, slot, rt_arg_u64(s, 1), 'L');
    int64_t index = rt_arg_i32(s, 2);
    check_index(s, slot, a, index, 1);
    s->x[0] = static_cast<uint64_t *>(a->data)[index];
}

void jni_SetObjectArrayElement(vmr_cpu *s, int slot) {
    jni_object *a = array_arg(s, slot, rt_arg_u64(s, 1), 'L');
    int64_t index = rt_arg_i32(s, 2);
    check_index(s, slot, a, index, 1);
    static_cast<uint64_t *>(a->data)[index] = rt_arg_u64(s, 3);
}

void jni_new_primitive_array(vmr_cpu *s, int slot) {
    rt_ret_ptr(s, jni_new_array(primitive_of(slot).letter, new_length(s, slot, rt_arg_u64(s, 1))));
}

void jni_get_array_elements(vmr_cpu *s, int slot) {
    // GetPrimitiveArrayCritical (222) takes any primitive array.
    jni_object *a = array_arg(s, slot, rt_arg_u64(s, 1), slot == 222 ? '*' : primitive_of(slot).letter);
    clear_is_copy(rt_arg_u64(s, 2));
    rt_ret_ptr(s, a->data);
}

void jni_get_array_region(vmr_cpu *s, int slot) {
    const jni_type &t = primitive_of(slot);
    jni_object *a = array_arg(s, slot, rt_arg_u64(s, 1), t.letter);
    int64_t start = rt_arg_i32(s, 2), len = rt_arg_i32(s, 3);
    check_index(s, slot, a, start, len);
    // An empty region may come with a null buffer, which memcpy must not see even for no bytes.
    if (len > 0)
        memcpy(rt_arg_ptr<void>(s, 4), static_cast<uint8_t *>(a->data) + start * t.size,
               (size_t)(len * t.size));
}

void jni_set_array_region(vmr_cpu *s, int slot) {
    const jni_type &t = primitive_of(slot);
    jni_object *a = array_arg(s, slot, rt_arg_u64(s, 1), t.letter);
    int64_t start = rt_arg_i32(s, 2), len = rt_arg_i32(s, 3);
    check_index(s, slot, a, start, len);
    if (len > 0)
        memcpy(static_cast<uint8_t *>(a->data) + start * t.size, rt_arg_ptr<void>(s, 4),
               (size_t)(len * t.size));
}

void jni_NewDirectByteBuffer(vmr_cpu *s, int) {
    jni_object *b = jni_new_object(JNI_BUFFER, "java/nio/ByteBuffer");
    b->data = rt_arg_ptr<void>(s, 1);
    b->length = rt_arg_i64(s, 2);
    rt_ret_ptr(s, b);
}

// Both answer as JNI does for an object that is not a direct buffer: null and -1.
void jni_GetDirectBufferAddress(vmr_cpu *s, int slot) {
    jni_object *b = jni_lookup(rt_arg_u64(s, 1));
    if (!b) jni_bad_handle(s, slot, rt_arg_u64(s, 1), "an object");
    rt_ret_ptr(s, b->kind == JNI_BUFFER ? b->data : nullptr);
}

void jni_GetDirectBufferCapacity(vmr_cpu *s, int slot) {
    jni_object *b = jni_lookup(rt_arg_u64(s, 1));
    if (!b) jni_bad_handle(s, slot, rt_arg_u64(s, 1), "an object");
    s->x[0] = (uint64_t)(b->kind == JNI_BUFFER ? b->length : -1);
}
