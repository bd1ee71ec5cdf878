// Java calls: method and field IDs, and the Call<Type>Method families, which decode their
// arguments by the method's signature and hand the call by name to the Java side.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jni/jni_internal.h"

namespace {

// One parameter of a signature: its descriptor as written and its first letter.
struct param {
    const char *desc;
    int len;
    char letter; // 'L' or '[' for handles, else the primitive letter
};

char *copy_arg(vmr_cpu *s, int slot, uint64_t address, const char *what) {
    if (!address) rt_fatal("JNI %s: null %s (lr %s)", jni_names[slot], what, rt_symbol_name(s->x[30]));
    char *copy = strdup(rt_ptr<const char>(address));
    if (!copy) rt_fatal("out of memory for JNI text");
    return copy;
}

// The class name of a class handle argument: "?" for null or a nameless object.
const char *class_arg(vmr_cpu *s, int slot, uint64_t handle) {
    if (!handle) return "?";
    jni_object *o = jni_lookup(handle);
    if (!o) jni_bad_handle(s, slot, handle, "a class");
    return o->class_name ? o->class_name : "?";
}

// Splits the parameter list between "(" and ")" (or the end). A run of "[" and a class
// descriptor through its ";" form one parameter each.
int parse_params(vmr_cpu *s, int slot, const char *sig, param *out) {
    const char *p = sig[0] == '(' ? sig + 1 : sig;
    int n = 0;
    while (*p && *p != ')') {
        if (n == JNI_MAX_PARAMS)
            rt_fatal("JNI %s: signature %s has more than %d parameters (lr %s)", jni_names[slot], sig,
                     JNI_MAX_PARAMS, rt_symbol_name(s->x[30]));
        const char *start = p;
        while (*p == '[')
            p++;
        if (*p == 'L') {
            while (*p && *p != ';')
                p++;
            if (*p) p++;
        } else if (*p && *p != ')') {
            p++;
        }
        out[n++] = {start, (int)(p - start), *start};
    }
    return n;
}

char return_letter(const char *sig) {
    const char *close = strchr(sig, ')');
    return close && close[1] ? close[1] : 'V';
}

bool returns_string(const char *sig) {
    static const char tail[] = "Ljava/lang/String;";
    size_t n = strlen(sig), t = sizeof tail - 1;
    return return_letter(sig) == 'L' && n >= t && strcmp(sig + n - t, tail) == 0;
}

void decode_args(const param *params, int n, int form, rt_args *cursor, const uint64_t *array,
                 uint64_t *args) {
    for (int i = 0; i < n; i++) {
        if (form == 2) {
            args[i] = array[i];
        } else if (params[i].letter == 'D') {
            double d = rt_arg_double(cursor);
            memcpy(&args[i], &d, 8);
        } else if (params[i].letter == 'F') {
            float f = (float)rt_arg_double(cursor); // variadic floats travel as doubles
            uint32_t bits;
            memcpy(&bits, &f, 4);
            args[i] = bits;
        } else {
            args[i] = rt_arg_int(cursor);
        }
    }
}

// One parameter as the log shows it, by its letter; narrow integers by their own width, since
// only those bits of the register are the caller's.
void format_arg(const param &p, uint64_t v, char *out, size_t size) {
    switch (p.letter) {
    case 'L':
    case '[': {
        if (!v) {
            snprintf(out, size, "null");
            break;
        }
        jni_object *o = jni_lookup(v);
        if (o && o->kind == JNI_ARRAY)
            snprintf(out, size, "%.*s[%lld]", p.len, p.desc, (long long)o->length);
        else if (o && o->kind == JNI_STRING)
            snprintf(out, size, "\"%.200s\"", o->text ? o->text : "");
        else
            snprintf(out, size, "<%s>", o && o->class_name ? o->class_name : "?");
        break;
    }
    case 'Z':
        snprintf(out, size, "%s", v & 1 ? "true" : "false");
        break;
    case 'D': {
        double d;
        memcpy(&d, &v, 8);
        snprintf(out, size, "%g", d);
        break;
    }
    case 'F': {
        float f;
        uint32_t bits = (uint32_t)v;
        memcpy(&f, &bits, 4);
        snprintf(out, size, "%g", (double)f);
        break;
    }
    case 'B':
        snprintf(out, size, "%lld", (long long)(int8_t)v);
        break;
    case 'C':
        snprintf(out, size, "%lld", (long long)(uint16_t)v);
        break;
    case 'S':
        snprintf(out, size, "%lld", (long long)(int16_t)v);
        break;
    case 'I':
        snprintf(out, size, "%lld", (long long)(int32_t)v);
        break;
    default:
        snprintf(out, size, "%lld", (long long)v);
        break;
    }
}

void log_call(const jni_method_id *m, const param *params, int n, const uint64_t *args, bool handled,
              uint64_t count) {
    char text[1024];
    size_t len = 0;
    text[0] = 0;
    for (int i = 0; i < n && len < sizeof text; i++) {
        char one[256];
        format_arg(params[i], args[i], one, sizeof one);
        int w = snprintf(text + len, sizeof text - len, "%s%s", i ? ", " : "", one);
        if (w < 0) break;
        len += (size_t)w;
    }
    bool last = !handled && count == 3 && !rt_verbose;
    rt_log("JAVA %s%s.%s(%s)%s", handled ? "" : "(unhandled) ", m->class_name, m->name, text,
           last ? "  [further calls not logged]" : "");
}

} // namespace

void jni_get_method_id(vmr_cpu *s, int slot) {
    const char *class_name = class_arg(s, slot, rt_arg_u64(s, 1));
    char *name = copy_arg(s, slot, rt_arg_u64(s, 2), "method name");
    char *signature = copy_arg(s, slot, rt_arg_u64(s, 3), "signature");
    jni_method_id *m = jni_new_method_id();
    *m = {class_name, name, signature, slot == 113 ? 1u : 0u, 0};
    rt_ret_ptr(s, m);
}

void jni_get_field_id(vmr_cpu *s, int slot) {
    const char *class_name = class_arg(s, slot, rt_arg_u64(s, 1));
    auto *f = static_cast<jni_field_id *>(calloc(1, sizeof(jni_field_id)));
    if (!f) rt_fatal("out of memory for a JNI field ID");
    f->name = copy_arg(s, slot, rt_arg_u64(s, 2), "field name");
    f->signature = copy_arg(s, slot, rt_arg_u64(s, 3), "signature");
    rt_log("JNI %s %s.%s %s", jni_names[slot], class_name, f->name, f->signature);
    rt_ret_ptr(s, f);
}

void jni_dispatch(vmr_cpu *s, int slot) {
    // Three families of ten types by three forms; the nonvirtual family carries an extra class
    // argument before the method ID.
    int base = slot >= 114 ? 114 : slot >= 64 ? 64 : 34;
    int form = (slot - base) % 3;
    int id_reg = base == 64 ? 3 : 2;
    jni_method_id *m = jni_lookup_method(s->x[id_reg]);
    if (!m) jni_bad_handle(s, slot, s->x[id_reg], "a method ID");

    param params[JNI_MAX_PARAMS];
    int n = parse_params(s, slot, m->signature, params);
    uint64_t args[JNI_MAX_PARAMS] = {};
    uint64_t list = s->x[id_reg + 1];
    if (form != 0 && n > 0 && !list)
        rt_fatal("JNI %s: null argument list for %s%s (lr %s)", jni_names[slot], m->name, m->signature,
                 rt_symbol_name(s->x[30]));
    rt_args cursor{};
    if (form == 0)
        rt_args_regs(&cursor, s, id_reg + 1, 0);
    else if (form == 1)
        rt_args_valist(&cursor, s, list);
    decode_args(params, n, form, &cursor, rt_ptr<const uint64_t>(list), args);

    uint64_t count = __atomic_add_fetch(&m->call_count, 1, __ATOMIC_RELAXED);
    uint64_t result = 0;
    bool handled = rt_java_dispatch(m->class_name, m->name, m->signature, args, &result) != 0;
    if (rt_verbose || (!handled && count <= 3)) log_call(m, params, n, args, handled, count);

    // A method returning a string never hands the game null.
    if (!result && returns_string(m->signature)) result = rt_jni_new_string("");

    char ret = return_letter(m->signature);
    if (ret == 'D' || ret == 'F') {
        s->v[0] = vmr_v128{};
        if (ret == 'D')
            s->v[0].d[0] = result;
        else
            s->v[0].s[0] = (uint32_t)result;
    } else {
        s->x[0] = result;
    }
}
