// Calling shims as translated code does: every shim is declared by the generated import table's
// header; arguments go into x0.. of a guest CPU state and the result is read back from x0.
#pragma once

#include <initializer_list>

#include "core/core.h"
#include "imports_gen.h"

// Calls a shim with integer arguments in x0.. and returns x0. Registers the shim does not
// write keep a marker, so "x0 left as the first argument" is visible.
inline uint64_t shim_call(vmr_cpu &cpu, vmr_fn fn, std::initializer_list<uint64_t> args) {
    for (int i = 0; i < 8; i++)
        cpu.x[i] = 0xDEAD0000u + i;
    int i = 0;
    for (uint64_t a : args)
        cpu.x[i++] = a;
    fn(&cpu, 0);
    return cpu.x[0];
}
// The same on the calling thread's own guest CPU state, whose errno the shims report through.
template <typename... A> uint64_t shim_call(vmr_fn fn, A... args) {
    return shim_call(*rt_thread_current(), fn, {(uint64_t)args...});
}
