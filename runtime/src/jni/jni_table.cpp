// The JNI function table: for each of the 233 slots in JNI 1.6 order, its name and the host
// implementation that answers it. Everything that needs a slot's name or behaviour reads it here.
#include <array>
#include <cstdio>
#include <utility>

#include "jni/jni_internal.h"

// Indexed by type in the order the family rows count through: 0 is Object, 1 to 8 are the
// primitives Boolean to Double, and 9 is Void. That is why the field families start at 0 with nine
// types and the array families start at 1 with eight.
const jni_type jni_types[10] = {
    {"Object", 'L', 8}, {"Boolean", 'Z', 1}, {"Byte", 'B', 1},  {"Char", 'C', 2},   {"Short", 'S', 2},
    {"Int", 'I', 4},    {"Long", 'J', 8},    {"Float", 'F', 4}, {"Double", 'D', 8}, {"Void", 'V', 0},
};

// Finds the size by a linear search on the descriptor letter. An unknown letter returns 0, and so
// does 'V'.
int jni_elem_size(char letter) {
    for (const jni_type &t : jni_types)
        if (t.letter == letter) return t.size;
    return 0;
}

namespace {

// A slot whose name and implementation are fixed one by one, as opposed to the generated family
// names.
struct fixed_row {
    int slot;
    const char *name;
    jni_impl impl;
    // Read back by jni_answer through s_table.answers. Rows with another implementation carry 0
    // here, and it is never read for them.
    int64_t answer; // the fixed result of jni_answer rows
};

// Slots 0-3, 5, 7, 8, 9 and 12 have no row: they keep the name "reserved" and stop.
const fixed_row fixed_rows[] = {
    {4, "GetVersion", jni_answer, 0x10006},
    {6, "FindClass", jni_FindClass, 0},
    {10, "GetSuperclass", jni_unimplemented, 0},
    {11, "IsAssignableFrom", jni_unimplemented, 0},
    {13, "Throw", jni_unimplemented, 0},
    {14, "ThrowNew", jni_unimplemented, 0},
    {15, "ExceptionOccurred", jni_answer, 0},
    {16, "ExceptionDescribe", jni_do_nothing, 0},
    {17, "ExceptionClear", jni_do_nothing, 0},
    {18, "FatalError", jni_FatalError, 0},
    {19, "PushLocalFrame", jni_answer, 0},
    {20, "PopLocalFrame", jni_return_handle, 0},
    {21, "NewGlobalRef", jni_return_handle, 0},
    {22, "DeleteGlobalRef", jni_do_nothing, 0},
    {23, "DeleteLocalRef", jni_do_nothing, 0},
    {24, "IsSameObject", jni_IsSameObject, 0},
    {25, "NewLocalRef", jni_return_handle, 0},
    {26, "EnsureLocalCapacity", jni_answer, 0},
    {27, "AllocObject", jni_unimplemented, 0},
    {28, "NewObject", jni_unimplemented, 0},
    {29, "NewObjectV", jni_unimplemented, 0},
    {30, "NewObjectA", jni_unimplemented, 0},
    {31, "GetObjectClass", jni_GetObjectClass, 0},
    {32, "IsInstanceOf", jni_answer, 1},
    {33, "GetMethodID", jni_get_method_id, 0},
    {94, "GetFieldID", jni_get_field_id, 0},
    {113, "GetStaticMethodID", jni_get_method_id, 0},
    {144, "GetStaticFieldID", jni_get_field_id, 0},
    {163, "NewString", jni_unimplemented, 0},
    {164, "GetStringLength", jni_GetStringUTFLength, 0},
    {165, "GetStringChars", jni_unimplemented, 0},
    {166, "ReleaseStringChars", jni_do_nothing, 0},
    {167, "NewStringUTF", jni_NewStringUTF, 0},
    {168, "GetStringUTFLength", jni_GetStringUTFLength, 0},
    {169, "GetStringUTFChars", jni_GetStringUTFChars, 0},
    {170, "ReleaseStringUTFChars", jni_do_nothing, 0},
    {171, "GetArrayLength", jni_GetArrayLength, 0},
    {172, "NewObjectArray", jni_NewObjectArray, 0},
    {173, "GetObjectArrayElement", jni_GetObjectArrayElement, 0},
    {174, "SetObjectArrayElement", jni_SetObjectArrayElement, 0},
    {215, "RegisterNatives", jni_unimplemented, 0},
    {216, "UnregisterNatives", jni_unimplemented, 0},
    {217, "MonitorEnter", jni_answer, 0},
    {218, "MonitorExit", jni_answer, 0},
    {219, "GetJavaVM", jni_GetJavaVM, 0},
    {220, "GetStringRegion", jni_unimplemented, 0},
    {221, "GetStringUTFRegion", jni_GetStringUTFRegion, 0},
    {222, "GetPrimitiveArrayCritical", jni_get_array_elements, 0},
    {223, "ReleasePrimitiveArrayCritical", jni_do_nothing, 0},
    {224, "GetStringCritical", jni_GetStringUTFChars, 0},
    // The release partner of GetStringCritical: the text was never copied, so nothing to free.
    {225, "ReleaseStringCritical", jni_do_nothing, 0},
    {226, "NewWeakGlobalRef", jni_return_handle, 0},
    {227, "DeleteWeakGlobalRef", jni_do_nothing, 0},
    {228, "ExceptionCheck", jni_answer, 0},
    {229, "NewDirectByteBuffer", jni_NewDirectByteBuffer, 0},
    {230, "GetDirectBufferAddress", jni_GetDirectBufferAddress, 0},
    {231, "GetDirectBufferCapacity", jni_GetDirectBufferCapacity, 0},
    {232, "GetObjectRefType", jni_answer, 2},
};

// Families: consecutive slots over a run of types, each type with `forms` calling forms (plain,
// V, A). The name pattern takes the type name and the form suffix.
struct family_row {
    // The first slot of the family. Slots then run type-major and form-minor, so slot = first_slot
    // + (type - first_type) * forms + form. For example, 34 + 1*3 + 1 = 38 is CallBooleanMethodV.
    // jni_dispatch relies on this layout when it takes (slot - base) % 3 as the form.
    int first_slot;
    const char *pattern;
    int first_type, type_count, forms;
    jni_impl impl;
};

// The family ranges and the fixed rows do not overlap. Call ends at 63, GetFieldID takes 94,
// GetStaticMethodID takes 113, GetStaticFieldID takes 144, and 163 to 174 lie between SetStatic
// (ending at 162) and the New arrays (from 175). The order in which jni_functions_fill applies the
// two kinds of row therefore does not matter.
const family_row family_rows[] = {
    {34, "Call%sMethod%s", 0, 10, 3, jni_dispatch},
    {64, "CallNonvirtual%sMethod%s", 0, 10, 3, jni_dispatch},
    {95, "Get%sField", 0, 9, 1, jni_unimplemented},
    {104, "Set%sField", 0, 9, 1, jni_unimplemented},
    {114, "CallStatic%sMethod%s", 0, 10, 3, jni_dispatch},
    {145, "GetStatic%sField", 0, 9, 1, jni_unimplemented},
    {154, "SetStatic%sField", 0, 9, 1, jni_unimplemented},
    {175, "New%sArray", 1, 8, 1, jni_new_primitive_array},
    {183, "Get%sArrayElements", 1, 8, 1, jni_get_array_elements},
    {191, "Release%sArrayElements", 1, 8, 1, jni_do_nothing},
    {199, "Get%sArrayRegion", 1, 8, 1, jni_get_array_region},
    {207, "Set%sArrayRegion", 1, 8, 1, jni_set_array_region},
};

// Indexed by form: 0 is the plain variadic call, 1 takes a va_list, and 2 takes an argument array.
const char *const form_suffix[3] = {"", "V", "A"};

// Static storage, so it starts zeroed: every slot without a fixed row answers 0 from jni_answer.
// The generated names must outlive the table because jni_functions and jni_names keep pointers
// into them.
struct {
    char generated[JNI_SLOTS][48];
    int64_t answers[JNI_SLOTS];
    bool filled;
} s_table;

// One host function per slot, so each knows its slot number without looking at the address.
template <int N> void entry(vmr_cpu *s, uint64_t) { jni_functions[N].impl(s, N); }
// Expands the index sequence 0..JNI_SLOTS-1 into one entry<N> instantiation per slot at compile
// time. Each instantiation ignores its second argument and passes its own N to the slot's
// implementation.
template <int... N>
constexpr std::array<vmr_fn, sizeof...(N)> make_entries(std::integer_sequence<int, N...>) {
    return {entry<N>...};
}
constexpr std::array<vmr_fn, JNI_SLOTS> entries = make_entries(std::make_integer_sequence<int, JNI_SLOTS>{});

} // namespace

// Filled at run time by jni_functions_fill. Until then every row is empty, so an entry thunk
// called earlier would call a null implementation.
jni_function jni_functions[JNI_SLOTS];
const char *jni_names[JNI_SLOTS];

// The first call does all the work and later calls return at once. Unlisted slots keep "reserved"
// with jni_unimplemented, so calling one stops the run with its number.
void jni_functions_fill() {
    if (s_table.filled) return;
    for (int i = 0; i < JNI_SLOTS; i++)
        jni_functions[i] = {"reserved", jni_unimplemented};
    for (const fixed_row &r : fixed_rows) {
        jni_functions[r.slot] = {r.name, r.impl};
        s_table.answers[r.slot] = r.answer;
    }
    for (const family_row &f : family_rows) {
        int slot = f.first_slot;
        for (int t = f.first_type; t < f.first_type + f.type_count; t++)
            for (int form = 0; form < f.forms; form++, slot++) {
                // Builds a name from the pattern, the type name and the form suffix: for example
                // "CallStatic%sMethod%s" with "Int" and "A" gives CallStaticIntMethodA. The
                // longest name produced fits easily in 48 bytes.
                snprintf(s_table.generated[slot], sizeof s_table.generated[slot], f.pattern,
                         jni_types[t].name, form_suffix[form]);
                jni_functions[slot] = {s_table.generated[slot], f.impl};
            }
    }
    // Copied only after both passes, so jni_names holds the generated family names as well as the
    // fixed ones.
    for (int i = 0; i < JNI_SLOTS; i++)
        jni_names[i] = jni_functions[i].name;
    s_table.filled = true;
}

// The slot must be below JNI_SLOTS; std::array indexing does not check it.
vmr_fn jni_entry(int slot) { return entries[slot]; }

// Sign-extends the row's answer into x0, so a slot without a fixed row answers 0.
void jni_answer(vmr_cpu *s, int slot) { s->x[0] = (uint64_t)s_table.answers[slot]; }

void jni_do_nothing(vmr_cpu *, int) {}

// Names the guest caller through x30 so the log shows where the unsupported call came from.
void jni_unimplemented(vmr_cpu *s, int slot) {
    rt_fatal("JNI function %s (#%d) is not implemented (lr %s)", jni_names[slot], slot,
             rt_symbol_name(s->x[30]));
}
