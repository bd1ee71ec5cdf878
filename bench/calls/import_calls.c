/* The import-call loops of the core benchmark, compiled apart as a translated module is (plain C,
 * -O2, position-independent, reaching the runtime's symbols through the GOT). Each iteration
 * loads the target from memory, as translated code loads an import's GOT slot. */
#include "vmr_abi.h"

/* The baseline: a plain indirect call through a function pointer held in memory. */
void bench_plain_calls(vmr_cpu *s, vmr_fn const *slot, uint64_t address, uint64_t arg, int calls) {
    for (int i = 0; i < calls; i++) {
        s->x[0] = arg;
        (*(vmr_fn const volatile *)slot)(s, address);
    }
}

/* What translated code does for a call through a PLT stub. */
void bench_import_calls(vmr_cpu *s, const uint64_t *got, uint64_t arg, int calls) {
    for (int i = 0; i < calls; i++) {
        s->x[0] = arg;
        vmr_call_import(s, *(const volatile uint64_t *)got);
    }
}
