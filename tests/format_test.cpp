// The guest argument cursor and the formatting and scanning engines on synthetic guest
// registers, stacks and va_lists.
#include <gtest/gtest.h>

#include "core.h"
#include "guest_args.h"

namespace {

TEST(ArgsCursor, RegistersThenSharedStack) {
    guest_frame f;
    // printf-style: format in x2, five integers fit x3..x7, the sixth and a ninth double spill.
    f.regs(3, 0, {gi(1), gd(0.5), gi(2), gi(3), gi(4), gi(5), gi(6), gd(1), gd(2), gd(3), gd(4), gd(5), gd(6), gd(7), gd(8)});
    rt_args c;
    rt_args_regs(&c, &f.cpu, 3, 0);
    for (uint64_t i = 1; i <= 5; i++) EXPECT_EQ(rt_arg_int(&c), i);
    for (int i = 0; i < 8; i++) EXPECT_EQ(rt_arg_double(&c), i == 0 ? 0.5 : i);
    EXPECT_EQ(rt_arg_int(&c), 6u);      // first stack slot
    EXPECT_EQ(rt_arg_double(&c), 8.0);  // next stack slot, shared cursor
    EXPECT_EQ(c.next_stack, f.cpu.sp + 16);
}

TEST(ArgsCursor, VaListIsConsumedInPlace) {
    guest_frame f;
    // Named arguments used x0..x2 and no vector register.
    uint64_t ap = f.valist(3, 0, {gi(10), gd(1.5), gi(11), gi(12), gi(13), gi(14), gi(15), gi(16)});
    rt_args c;
    rt_args_valist(&c, &f.cpu, ap);
    EXPECT_EQ(rt_arg_int(&c), 10u);
    EXPECT_EQ(rt_arg_double(&c), 1.5);
    EXPECT_EQ(f.va.vr_offs, -16 * 7);
    for (uint64_t i = 11; i <= 14; i++) EXPECT_EQ(rt_arg_int(&c), i);
    EXPECT_EQ(f.va.gr_offs, 0);
    EXPECT_EQ(rt_arg_int(&c), 15u);  // from the stack area
    EXPECT_EQ(f.va.stack, rt_addr(f.stack) + 8);
    // A va_list with its vector registers used up reads doubles from the stack too.
    guest_frame g;
    uint64_t ap2 = g.valist(8, 8, {gd(2.25), gi(7)});
    rt_args_valist(&c, &g.cpu, ap2);
    EXPECT_EQ(rt_arg_double(&c), 2.25);
    EXPECT_EQ(rt_arg_int(&c), 7u);
    EXPECT_EQ(g.va.stack, rt_addr(g.stack) + 16);
}

}  // namespace
