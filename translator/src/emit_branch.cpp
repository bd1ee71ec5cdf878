// Control flow (branches, calls, switch tables) and system instructions.
#include <cstdio>

#include "emit_internal.h"

namespace vt {

void Emitter::branch_to(uint64_t target, const char *indent) {
    if (target >= fn.begin && target < fn.end) {
        line("%sgoto L_%llx;", indent, (unsigned long long)target);
        return;
    }
    target = prog.through_plt(target);
    int e = prog.entry(target);
    if (e >= 0) {
        line("%s{ SPILL; %s%s(s, %s); return; }", indent, leave(), fn_name(target).c_str(), addr(target).c_str());
    } else {
        line("%s{ SPILL; %svmr_call_indirect(s, %s); return; }", indent, leave(), addr(target).c_str());
    }
}

// The unwinders' jumps to a landing pad, recognised by their shape, since a stripped library
// names neither: a block that loads x30 from memory and then returns with sp taken from a
// general register, with at most constant sp adjustments in between.
//  - libgcc's __builtin_eh_return epilogue: "add sp, sp, xN" before the return, xN the distance
//    to the landing pad's frame; the same epilogue returns normally with xN = 0.
//  - LLVM libunwind's register restore: "mov sp, xN" (any register but the frame pointer) right
//    before "ret", every register loaded from the context just before.
int Emitter::resume_shape(const Insn &ret) const {
    if (ret.w != 0xd65f03c0) return -1;  // ret (x30)
    size_t i = (size_t)(&ret - code.data());
    if (i >= code.size()) return -1;
    auto add_sp_imm = [](uint32_t w) { return (w & 0xff8003ff) == 0x910003ff; };       // add sp, sp, #imm
    auto add_sp_reg = [](uint32_t w) { return (w & 0xffe0ffff) == 0x8b2063ff; };       // add sp, sp, xN
    auto mov_sp_reg = [](uint32_t w) { return (w & 0xfffffc1f) == 0x9100001f; };       // mov sp, xN
    size_t k = i;
    while (k > 0 && add_sp_imm(code[k - 1].w) && !labels.count(code[k - 1].pc)) k--;
    if (k == 0 || labels.count(code[k].pc)) return -1;  // a branch lands after the sp change
    const Insn &set = code[k - 1];
    int shape;
    if (add_sp_reg(set.w)) shape = bits(set.w, 20, 16);
    else if (mov_sp_reg(set.w) && bits(set.w, 9, 5) != 31 && bits(set.w, 9, 5) != 29) shape = 32;
    else return -1;
    if (shape == 31) return -1;
    // x30 comes from memory in the same block, after any call.
    for (size_t j = k - 1, n = 0; j-- > 0 && n < 64; n++) {
        const Insn &p = code[j];
        bool x30 = (p.op == Op::LDST_PAIR && !p.vec && p.load && (p.rd == 30 || p.ra == 30)) ||
                   (p.op == Op::LDST_IMM && !p.vec && p.load && p.rd == 30);
        if (x30) return shape;
        switch (p.op) {
        case Op::B: case Op::BL: case Op::BCOND: case Op::CBZ: case Op::TBZ: case Op::BR: case Op::BLR: case Op::RET:
            return -1;
        default: break;
        }
        if (labels.count(p.pc)) return -1;
    }
    return -1;
}

void Emitter::call_direct(uint64_t target, uint64_t ret) {
    x_written[30] = x_read[30] = true;
    calls = true;
    target = prog.through_plt(target);
    auto plt = prog.plt_got.find(target);
    if (plt != prog.plt_got.end() && prog.plt_name.at(target) == "setjmp") {
        // The guest's setjmp: the runtime records the guest registers, the host setjmp marks
        // this frame, and a guest longjmp comes back here with the registers in the state.
        line("x30 = %s; SPILL_ALL;", addr(ret).c_str());
        line("{ int32_t sj_ = vmr_gsetjmp(s);");
        line("  if (setjmp(*(jmp_buf *)vmr_gsetjmp_buf(sj_))) { RELOAD_ALL; x0 = vmr_gsetjmp_value(sj_); }");
        line("  else x0 = 0; }");
        x_written[0] = x_read[0] = true;
        flag_kind = FlagKind::NONE;
        return;
    }
    line("x30 = %s; SPILL;", addr(ret).c_str());
    if (plt != prog.plt_got.end()) {
        line("vmr_call_import(s, LD64(%s)); /* %s */", addr(plt->second).c_str(), prog.plt_name.at(target).c_str());
    } else if (prog.entry(target) >= 0) {
        line("%s(s, %s);", fn_name(target).c_str(), addr(target).c_str());
    } else {
        line("vmr_call_indirect(s, %s);", addr(target).c_str());
    }
    line("RELOAD;");
    flag_kind = FlagKind::NONE;
}

bool Emitter::emit_branch(const Insn &in) {
    switch (in.op) {
    case Op::B: branch_to(in.target); return true;
    case Op::BL: call_direct(in.target, in.pc + 4); return true;
    case Op::BCOND:
        if (in.cond >= 14) branch_to(in.target);
        else {
            line("if (%s)", cond_expr(in.cond).c_str());
            branch_to(in.target, "    ");
        }
        return true;
    case Op::CBZ:
        line("if (%s %s 0)", reg(in.rd, in.sf).c_str(), in.sub ? "!=" : "==");
        branch_to(in.target, "    ");
        return true;
    case Op::TBZ:
        line("if (((%s >> %lld) & 1) %s 0)", x(in.rd).c_str(), (long long)in.imm, in.sub ? "!=" : "==");
        branch_to(in.target, "    ");
        return true;
    case Op::BLR: {
        x_written[30] = x_read[30] = true;
        calls = true;
        line("{ uint64_t t_ = %s; x30 = %s; SPILL; vmr_call_indirect(s, t_); RELOAD; }", x(in.rn).c_str(),
             addr(in.pc + 4).c_str());
        flag_kind = FlagKind::NONE;
        return true;
    }
    case Op::BR: {
        if (prog.plt_got.count(fn.begin)) {
            // A PLT stub's jump goes through an import's GOT slot: nearly always to a thunk.
            line("{ uint64_t t_ = %s; SPILL; vmr_call_import(s, t_); return; }", x(in.rn).c_str());
            return true;
        }
        // Known targets are gotos of a dispatch block shared by every BR with the same targets
        // (the many dispatch points of computed goto would otherwise give the host compiler
        // targets times branches edges); anything else goes to the net.
        const IndirectJump &j = jumps[(size_t)(&in - code.data())];
        uses_net = true;
        if (!j.targets.empty()) {
            stats->jump_tables++;
            int k = dispatch.emplace(j.targets, (int)dispatch.size()).first->second;
            line("net_t = %s; goto L_sw%d_;", x(in.rn).c_str(), k);
            return true;
        }
        if (!j.tail_call) stats->net_branches.push_back(in.pc);
        line("net_t = %s; goto L_net_;", x(in.rn).c_str());
        return true;
    }
    case Op::RET: {
        int r = resume_shape(in);
        if (r >= 0) {
            stats->eh_resumes++;
            if (r == 32) {
                line("SPILL_ALL; vmr_eh_resume(s); /* landing pad in x30, its sp in sp */");
                return true;
            }
            line("if (%s != 0) { SPILL_ALL; vmr_eh_resume(s); } /* landing pad in x30, its sp in sp */", x(r).c_str());
        }
        line("SPILL_RET; return;");
        return true;
    }
    case Op::HINT: return true;
    case Op::BARRIER:
        if (in.imm != 6) line("__atomic_thread_fence(__ATOMIC_SEQ_CST);");
        return true;
    case Op::CLREX: line("s->excl_addr = ~(uint64_t)0;"); return true;
    case Op::BRK:
        line("SPILL_ALL; vmr_brk(s, 0x%llxu, %s);", (unsigned long long)in.imm, addr(in.pc).c_str());
        return true;
    case Op::MRS: {
        unsigned r = (unsigned)in.imm;
        if (r == 0xde82) set_x(in.rd, true, "s->tpidr");
        else if (r == 0xda20) set_x(in.rd, true, "s->fpcr");
        else if (r == 0xda21) set_x(in.rd, true, "s->fpsr");
        else if (r == 0xda10) {
            uses_flags = true;
            set_x(in.rd, true, "((uint64_t)N_ << 31) | ((uint64_t)Z_ << 30) | ((uint64_t)C_ << 29) | ((uint64_t)V_ << 28)");
        } else set_x(in.rd, true, fmt("vmr_read_sysreg(s, 0x%xu)", r));
        return true;
    }
    case Op::MSR: {
        unsigned r = (unsigned)in.imm;
        if (r == 0xde82) line("s->tpidr = %s;", x(in.rd).c_str());
        else if (r == 0xda20) line("vmr_set_fpcr(s, %s);", x(in.rd).c_str());
        else if (r == 0xda21) line("s->fpsr = %s;", x(in.rd).c_str());
        else if (r == 0xda10) set_flags_nzcv(fmt("(unsigned)(%s >> 28)", x(in.rd).c_str()));
        else line("vmr_write_sysreg(s, 0x%xu, %s);", r, x(in.rd).c_str());
        return true;
    }
    case Op::UDF:
        line("SPILL_ALL; VMR_UDF(); /* udf #%lld */", (long long)in.imm);
        stats->traps++;
        return true;
    case Op::SYS: {
        unsigned op1 = bits(in.w, 18, 16), crn = bits(in.w, 15, 12), crm = bits(in.w, 11, 8), op2 = bits(in.w, 7, 5);
        if (in.load) {
            // GCSPOPM and GCSSS2 of the guarded control stack, which is not enabled: they do
            // nothing and leave their register as it was.
            return op1 == 3 && crn == 7 && crm == 7 && (op2 == 1 || op2 == 3);
        }
        if (op1 == 3 && crn == 7 && crm == 4 && op2 == 1) {  // DC ZVA: zero a 64-byte block
            line("memset((void *)(uintptr_t)(%s & ~(uint64_t)63), 0, 64);", x(in.rd).c_str());
            return true;
        }
        // Cache maintenance has no effect on translated code; GCSPUSHM and GCSSS1 (op1 3, c7, c7)
        // do nothing while the guarded control stack is not enabled.
        if (crn == 7) return true;
        return false;
    }
    default: return false;
    }
}

}  // namespace vt
