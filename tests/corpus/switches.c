/* Indirect jumps as compilers emit them for dispatch code: computed goto over a label table
 * (filled by relocations at load time), switch tables whose base lives in a callee-saved
 * register across calls, tables without a bounds check, byte-sized tables, nested switches,
 * and jump tables whose cases (or whose whole dispatch) are tail calls. */
#include "corpus.h"

/* A small stack machine dispatched with computed goto, the way interpreters do it. */
enum { OP_PUSH, OP_ADD, OP_SUB, OP_MUL, OP_DUP, OP_SWAP, OP_JNZ, OP_DEC, OP_PRINT, OP_HALT, OP_NEG, OP_XOR };

static __attribute__((noinline)) int64_t run_threaded(const int32_t *code) {
    static const void *const labels[] = {&&op_push, &&op_add, &&op_sub,   &&op_mul,  &&op_dup, &&op_swap,
                                         &&op_jnz,  &&op_dec, &&op_print, &&op_halt, &&op_neg, &&op_xor};
    int64_t stack[32];
    int sp = 0, pc = 0;
    int64_t printed = 0;
#define NEXT goto *labels[code[pc++]]
    NEXT;
op_push:
    stack[sp++] = code[pc++];
    NEXT;
op_add:
    sp--;
    stack[sp - 1] += stack[sp];
    NEXT;
op_sub:
    sp--;
    stack[sp - 1] -= stack[sp];
    NEXT;
op_mul:
    sp--;
    stack[sp - 1] *= stack[sp];
    NEXT;
op_dup:
    stack[sp] = stack[sp - 1];
    sp++;
    NEXT;
op_swap: {
    int64_t t = stack[sp - 1];
    stack[sp - 1] = stack[sp - 2];
    stack[sp - 2] = t;
    NEXT;
}
op_jnz:
    if (stack[--sp]) pc = code[pc];
    else pc++;
    NEXT;
op_dec:
    stack[sp - 1]--;
    NEXT;
op_print:
    p_kv("threaded", stack[sp - 1]);
    printed = printed * 31 + stack[sp - 1];
    NEXT;
op_neg:
    stack[sp - 1] = -stack[sp - 1];
    NEXT;
op_xor:
    sp--;
    stack[sp - 1] ^= stack[sp];
    NEXT;
op_halt:
#undef NEXT
    return printed ^ (sp ? stack[sp - 1] : 0);
}

/* A switch in a loop that calls out: the table base stays in a callee-saved register. */
static __attribute__((noinline)) uint64_t mix(uint64_t a, int k) {
    OPAQUE(k);
    return a * 0x9e3779b97f4a7c15ull + (uint64_t)k;
}

static __attribute__((noinline)) uint64_t loop_with_calls(const uint8_t *ops, int n) {
    uint64_t acc = 1;
    for (int i = 0; i < n; i++) {
        switch (ops[i]) {
        case 0: acc = mix(acc, 1); break;
        case 1: acc = mix(acc ^ 0xff, 2); break;
        case 2: acc += mix(acc, 3) >> 7; break;
        case 3: acc = mix(acc, i) - 9; break;
        case 4: acc ^= mix(acc >> 3, 5); break;
        case 5: acc = mix(acc + 77, 6) * 3; break;
        case 6: acc = ~mix(acc, 7); break;
        case 7: acc = mix(mix(acc, 8), 9); break;
        default: acc += 1; break;
        }
    }
    return acc;
}

/* A sparse switch whose default cannot happen: no bounds check, and the holes of the table
 * point past the end of the function. */
static __attribute__((noinline)) int sparse_unreachable(int x) {
    switch (x) {
    case 0: return OPAQUE(x) + 100;
    case 2: return x * 7 + 1;
    case 3: return x ^ 0x55;
    case 7: return 3 - x;
    case 8: return OPAQUE(x) << 3;
    case 11: return x * x + 5;
    case 12: return 12345;
    default: __builtin_unreachable();
    }
}

/* A switch on a character whose cases do a little work each, close together, so that the
 * table holds byte offsets. */
static __attribute__((noinline)) uint32_t char_class(char c, uint32_t acc) {
    switch (c) {
    case 'a': acc = acc * 3 + 1; break;
    case 'b': acc ^= 0x55; break;
    case 'c': acc = (acc >> 1) | 1; break;
    case 'd': acc += 4000; break;
    case 'e': acc = ~acc; break;
    case 'f': acc <<= 2; break;
    case 'g': acc -= 777; break;
    case 'h': acc = acc * acc; break;
    case 'k': acc |= 0x900; break;
    default: acc += 1; break;
    }
    return acc;
}

/* Switches inside switches. */
static __attribute__((noinline)) int nested(int a, int b) {
    switch (a) {
    case 0:
        switch (b) {
        case 0: return 1;
        case 1: return 12;
        case 2: return 123;
        case 3: return 1234;
        case 4: return 5;
        default: return -1;
        }
    case 1:
        switch (b) {
        case 0: return b * 3 + a;
        case 1: return 2 * b - 9;
        case 2: return OPAQUE(b) ^ 7;
        case 3: return 71;
        case 4: return 72;
        default: return -2;
        }
    case 2: return a + b;
    case 3: return a * b;
    case 4: return a - b;
    case 5:
        switch (b) {
        case 0: return 500;
        case 1: return 501;
        case 2: return 502;
        case 3: return 503;
        case 4: return 504;
        default: return -3;
        }
    default: return 0;
    }
}

/* Every case is a tail call, and a table of functions called in tail position. */
static __attribute__((noinline)) int64_t h0(int64_t v) { return OPAQUE(v) + 1; }
static __attribute__((noinline)) int64_t h1(int64_t v) { return OPAQUE(v) * 2; }
static __attribute__((noinline)) int64_t h2(int64_t v) { return OPAQUE(v) - 3; }
static __attribute__((noinline)) int64_t h3(int64_t v) { return OPAQUE(v) ^ 4; }
static __attribute__((noinline)) int64_t h4(int64_t v) { return OPAQUE(v) << 5; }
static __attribute__((noinline)) int64_t h5(int64_t v) { return -OPAQUE(v); }

static __attribute__((noinline)) int64_t tail_switch(int op, int64_t v) {
    switch (op) {
    case 0: return h0(v);
    case 1: return h1(v);
    case 2: return h2(v);
    case 3: return h3(v);
    case 4: return h4(v);
    case 5: return h5(v);
    default: return v;
    }
}

typedef int64_t (*handler)(int64_t);
static handler const s_handlers[6] = {h5, h4, h3, h2, h1, h0};

static __attribute__((noinline)) int64_t tail_table(int op, int64_t v) { return s_handlers[op % 6](v); }

int test_switches(int fd) {
    io_begin(fd);
    /* acc = acc * 3 + 1 six times, printing each, then (acc ^ -7) - 2 */
    static const int32_t prog[] = {OP_PUSH, 0, OP_PUSH, 6,     OP_SWAP, OP_PUSH, 3,       OP_MUL, OP_PUSH,
                                   1,       OP_ADD,     OP_PRINT, OP_SWAP, OP_DEC,  OP_DUP,  OP_JNZ, 4,
                                   OP_SWAP, OP_PUSH,    7,        OP_NEG,  OP_XOR,  OP_PUSH, 2,      OP_SUB,
                                   OP_PRINT, OP_HALT};
    p_kv("threaded result", run_threaded(prog));

    uint8_t ops[40];
    for (int i = 0; i < 40; i++) ops[i] = (uint8_t)((i * 7 + i / 3) % 10);
    p_kx("loop_with_calls", loop_with_calls(ops, 40));

    static const int sparse[] = {0, 2, 3, 7, 8, 11, 12};
    for (int i = 0; i < 7; i++) p_kv("sparse", sparse_unreachable(OPAQUE(sparse[i])));

    const char *text = "abcdefghijk-zA";
    uint32_t acc = 7;
    for (int i = 0; text[i]; i++) p_kx("char_class", acc = char_class(text[i], acc));

    int64_t n = 0;
    for (int a = -1; a < 7; a++)
        for (int b = -1; b < 6; b++) n = n * 3 + nested(a, b);
    p_kv("nested", n);

    int64_t t = 5;
    for (int i = -1; i < 8; i++) t = tail_switch(i, t) + tail_table(i + 6, t);
    p_kv("tail", t);
    io_end();
    return 0;
}
