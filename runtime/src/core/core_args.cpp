// The guest argument cursor: variable arguments from registers and the guest stack, or from
// a guest va_list in the AArch64 procedure-call standard's layout.
#include <cstring>

#include "core/core.h"

namespace {

// The guest va_list, 32 bytes, shared with guest code.
struct guest_va_list {
    uint64_t stack;  // next stack argument
    uint64_t gr_top; // end of the general-register save area
    uint64_t vr_top; // end of the vector-register save area
    int32_t gr_offs; // negative while general-register arguments remain
    int32_t vr_offs; // negative while vector-register arguments remain
};
static_assert(sizeof(guest_va_list) == 32, "guest va_list");

uint64_t load64(uint64_t address) {
    uint64_t v;
    std::memcpy(&v, rt_ptr<void>(address), 8);
    return v;
}

} // namespace

void rt_args_regs(rt_args *cursor, vmr_cpu *state, int first_gr, int first_vr) {
    cursor->state = state;
    cursor->next_gr = first_gr;
    cursor->next_vr = first_vr;
    cursor->next_stack = state->sp;
    cursor->va_list = 0;
}

void rt_args_valist(rt_args *cursor, vmr_cpu *state, uint64_t guest_va_list) {
    cursor->state = state;
    cursor->next_gr = 8;
    cursor->next_vr = 8;
    cursor->next_stack = 0;
    cursor->va_list = guest_va_list;
}

uint64_t rt_arg_int(rt_args *cursor) {
    if (cursor->va_list) {
        guest_va_list *ap = rt_ptr<guest_va_list>(cursor->va_list);
        if (ap->gr_offs < 0) {
            uint64_t v = load64(ap->gr_top + (int64_t)ap->gr_offs);
            ap->gr_offs += 8;
            return v;
        }
        uint64_t v = load64(ap->stack);
        ap->stack += 8;
        return v;
    }
    if (cursor->next_gr <= 7) return cursor->state->x[cursor->next_gr++];
    uint64_t v = load64(cursor->next_stack);
    cursor->next_stack += 8;
    return v;
}

double rt_arg_double(rt_args *cursor) {
    uint64_t bits;
    if (cursor->va_list) {
        guest_va_list *ap = rt_ptr<guest_va_list>(cursor->va_list);
        if (ap->vr_offs < 0) {
            bits = load64(ap->vr_top + (int64_t)ap->vr_offs);
            ap->vr_offs += 16;
        } else {
            bits = load64(ap->stack);
            ap->stack += 8;
        }
    } else if (cursor->next_vr <= 7) {
        bits = cursor->state->v[cursor->next_vr++].d[0];
    } else {
        bits = load64(cursor->next_stack);
        cursor->next_stack += 8;
    }
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
