// Builds variable arguments the way an AArch64 caller leaves them: in a synthetic guest CPU
// state (registers plus a guest stack) or in a guest va_list with its save areas.
#pragma once

#include <cstring>

#include "core/core.h"

struct guest_arg {
    bool fp;
    uint64_t bits;
};
inline guest_arg gi(uint64_t v) { return {false, v}; }
inline guest_arg gp(const void *p) { return {false, rt_addr(p)}; }
inline guest_arg gd(double d) {
    guest_arg a{true, 0};
    std::memcpy(&a.bits, &d, 8);
    return a;
}

// A guest frame: CPU state, an 8-slot-aligned stack and the va_list areas.
struct guest_frame {
    vmr_cpu cpu{};
    alignas(16) uint64_t stack[64]{};
    alignas(16) uint64_t gr_save[8]{};
    alignas(16) uint64_t vr_save[16]{}; // 8 registers of 16 bytes
    struct {
        uint64_t stack, gr_top, vr_top;
        int32_t gr_offs, vr_offs;
    } va{};

    // Register mode: the fixed arguments take x0..x(first_gr-1); variable ones follow in
    // x/v registers until those run out, then go to the stack in order.
    void regs(int first_gr, int first_vr, std::initializer_list<guest_arg> args, int stack_used = 0) {
        int gr = first_gr, vr = first_vr, st = stack_used;
        for (auto &a : args) {
            if (!a.fp && gr < 8)
                cpu.x[gr++] = a.bits;
            else if (a.fp && vr < 8)
                cpu.v[vr++].d[0] = a.bits;
            else
                stack[st++] = a.bits;
        }
        cpu.sp = rt_addr(stack);
    }

    // va_list as va_start leaves it after named arguments used gr_named x registers and
    // vr_named v registers; the rest of the arguments spill as the callee's prologue saved them.
    uint64_t valist(int gr_named, int vr_named, std::initializer_list<guest_arg> args) {
        int gr = gr_named, vr = vr_named, st = 0;
        for (auto &a : args) {
            if (!a.fp && gr < 8)
                gr_save[gr++] = a.bits;
            else if (a.fp && vr < 8)
                vr_save[2 * vr++] = a.bits;
            else
                stack[st++] = a.bits;
        }
        va.stack = rt_addr(stack);
        va.gr_top = rt_addr(gr_save + 8);
        va.vr_top = rt_addr(vr_save + 16);
        va.gr_offs = -8 * (8 - gr_named);
        va.vr_offs = -16 * (8 - vr_named);
        return rt_addr(&va);
    }
};
