/* The binary interface between the runtime and a translated game module.
 *
 * A translated module is a host shared library built from the game's AArch64 code. It
 * exports a sorted table of its functions and calls back into the runtime through the
 * entry points and hooks declared here. Guest addresses are host addresses.
 *
 * This header is compiled both by the runtime (C++) and by translated modules (C), so it
 * sticks to plain C. Every offset the other side relies on is checked below. */
#ifndef VMR_ABI_H
#define VMR_ABI_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VMR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define VMR_NORETURN [[noreturn]]
extern "C" {
#else
#define VMR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define VMR_NORETURN _Noreturn
#endif

/* One 128-bit SIMD and floating-point register; the host is little-endian like the guest. */
typedef union vmr_v128 {
    uint8_t b[16];
    uint16_t h[8];
    uint32_t s[4];
    uint64_t d[2];
    float f32[4];
    double f64[2];
} vmr_v128;

/* Guest CPU state: one per host thread that enters guest code, zeroed at creation. */
typedef struct vmr_cpu {
    uint64_t x[31];        /* x0..x30; x30 is the link register */
    uint64_t sp;
    vmr_v128 v[32];
    uint64_t tpidr;        /* TPIDR_EL0: the thread area page */
    uint64_t fpcr;         /* module word: floating-point control register */
    uint64_t fpsr;         /* module word: floating-point status register */
    uint64_t excl_addr;    /* module word: exclusive monitor address, all ones when clear */
    uint64_t excl_value;   /* module word: value seen by the last load-exclusive */
    uint64_t stack_base;   /* lowest address of the guest stack */
    uint64_t stack_size;
    uint64_t thread_area;  /* thread area page address */
    int32_t guest_errno;
    uint8_t reserved[12];
} vmr_cpu;

VMR_STATIC_ASSERT(offsetof(vmr_cpu, x) == 0, "x0");
VMR_STATIC_ASSERT(offsetof(vmr_cpu, sp) == 248, "sp");
VMR_STATIC_ASSERT(offsetof(vmr_cpu, v) == 256, "v0");
VMR_STATIC_ASSERT(offsetof(vmr_cpu, tpidr) == 768, "tpidr");
VMR_STATIC_ASSERT(offsetof(vmr_cpu, fpcr) == 776, "module words");
VMR_STATIC_ASSERT(offsetof(vmr_cpu, excl_addr) == 792, "exclusive monitor word");
VMR_STATIC_ASSERT(offsetof(vmr_cpu, stack_base) == 808, "stack base");
VMR_STATIC_ASSERT(offsetof(vmr_cpu, stack_size) == 816, "stack size");
VMR_STATIC_ASSERT(offsetof(vmr_cpu, thread_area) == 824, "thread area");
VMR_STATIC_ASSERT(offsetof(vmr_cpu, guest_errno) == 832, "errno");
VMR_STATIC_ASSERT(sizeof(vmr_cpu) == 848, "guest CPU state size");

/* A translated function, and a shim: (state, guest address entered). Results stay in the state. */
typedef void (*vmr_fn)(vmr_cpu *state, uint64_t address);

/* One row of the module's function table, sorted by ascending unique offset. */
typedef struct vmr_fn_row {
    uint64_t offset;  /* guest entry address minus the image base */
    vmr_fn fn;
} vmr_fn_row;

VMR_STATIC_ASSERT(sizeof(vmr_fn_row) == 16, "function table row");
VMR_STATIC_ASSERT(offsetof(vmr_fn_row, fn) == 8, "function table row fn");

/* Exception frame record. The host jump buffer comes first; the other fields start at the
 * first 8-byte boundary after it (192 on macOS arm64, larger with glibc). */
#define VMR_EH_LINK_OFFSET ((sizeof(jmp_buf) + 7) & ~(size_t)7)

typedef struct vmr_eh_frame {
    jmp_buf jb;
    struct vmr_eh_frame *next;  /* older record, or null */
    uint64_t first;             /* first guest image offset covered (inclusive) */
    uint64_t end;               /* end of the covered range (exclusive) */
    uint64_t sp_bound;          /* matches only landing pads whose guest sp is below this */
    uint64_t landing;           /* landing pad image offset, written before the jump */
} vmr_eh_frame;

VMR_STATIC_ASSERT(offsetof(vmr_eh_frame, next) == VMR_EH_LINK_OFFSET, "eh next");
VMR_STATIC_ASSERT(offsetof(vmr_eh_frame, first) == VMR_EH_LINK_OFFSET + 8, "eh first");
VMR_STATIC_ASSERT(offsetof(vmr_eh_frame, end) == VMR_EH_LINK_OFFSET + 16, "eh end");
VMR_STATIC_ASSERT(offsetof(vmr_eh_frame, sp_bound) == VMR_EH_LINK_OFFSET + 24, "eh bound");
VMR_STATIC_ASSERT(offsetof(vmr_eh_frame, landing) == VMR_EH_LINK_OFFSET + 32, "eh landing");
#if defined(__APPLE__) && defined(__aarch64__)
VMR_STATIC_ASSERT(VMR_EH_LINK_OFFSET == 192, "macOS arm64 jmp_buf");
#endif

/* Exported by the translated module. */
#define VMR_MODULE_COUNT_SYMBOL "vmr_function_count"
#define VMR_MODULE_TABLE_SYMBOL "vmr_function_table"
#define VMR_MODULE_BASE_SYMBOL "vmr_set_image_base"
typedef void (*vmr_set_image_base_fn)(uint64_t base);

/* Runtime entry points the module calls. */
void vmr_call_indirect(vmr_cpu *state, uint64_t target);
VMR_NORETURN void vmr_brk(vmr_cpu *state, uint32_t imm, uint64_t pc);
VMR_NORETURN void vmr_fell_off(vmr_cpu *state, uint64_t pc);
VMR_NORETURN void vmr_unhandled(vmr_cpu *state, uint64_t pc, const char *operation);
uint64_t vmr_read_sysreg(vmr_cpu *state, uint32_t reg);
void vmr_write_sysreg(vmr_cpu *state, uint32_t reg, uint64_t value);
vmr_eh_frame **vmr_eh_top(void);
VMR_NORETURN void vmr_eh_resume(vmr_cpu *state);
int32_t vmr_gsetjmp(vmr_cpu *state);
void *vmr_gsetjmp_buf(int32_t slot);
uint64_t vmr_gsetjmp_value(int32_t slot);
vmr_fn rt_lookup(uint64_t address);

/* The thunk region as an import call sees it, so that the module can call a shim without going
 * through vmr_call_indirect: a guest address t is the start of slot rotr(t - region, 4) when that
 * is below VMR_THUNK_SLOTS, and fns[slot] is the slot's host function. A slot not made yet, and
 * every slot before the region exists, holds a function that goes on as vmr_call_indirect does.
 * The runtime fills a slot's entry before it hands out the slot's address. */
#define VMR_THUNK_SLOTS 8192
typedef struct vmr_thunk_map {
    uint64_t region;
    vmr_fn fns[VMR_THUNK_SLOTS];
} vmr_thunk_map;
extern vmr_thunk_map vmr_thunks;

/* A call through an import's GOT slot: nearly always a thunk. Kept out of line (one copy in each
 * file of a module) and left to end in a jump to the shim: as fast as inlining it at every call
 * site, which made translated code some 10% slower to compile. */
static __attribute__((noinline, unused)) void vmr_call_import(vmr_cpu *state, uint64_t target) {
    uint64_t t = target - vmr_thunks.region;
    uint64_t slot = (t >> 4) | (t << 60);
    if (__builtin_expect(slot < VMR_THUNK_SLOTS, 1))
        vmr_thunks.fns[slot](state, target);
    else
        vmr_call_indirect(state, target);
}

/* Hooks, each called at entry of a hooked guest function with the state it received. */
void vmr_hook_cxa_throw(vmr_cpu *state);
void vmr_hook_give_achievement(vmr_cpu *state);
void vmr_hook_achievements_pending(vmr_cpu *state);
void vmr_hook_level_change(vmr_cpu *state);
void vmr_hook_level_complete(vmr_cpu *state);
void vmr_hook_map_zoom(vmr_cpu *state);
uint32_t vmr_hook_skip(vmr_cpu *state); /* replaces the body; the function returns this value */

#ifdef __cplusplus
}
#endif
#endif
