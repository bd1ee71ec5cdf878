// Scalar floating point: arithmetic, comparisons, selects and conversions.
#include <cinttypes>
#include <cstring>

#include "disasm_internal.h"

namespace vt::dis {

// Scalar floating-point class. Register names come from fr with the size field, and any op outside
// this class returns false.
bool dis_fp(Text &t, const Insn &in) {
    bool sf = in.sf;
    switch (in.op) {
    case Op::FP1: {
        // Mnemonics indexed by sub. The three fcvt entries differ only in the destination size
        // chosen below.
        static const char *const m[16] = {"fmov",   "fabs",  "fneg",   "fsqrt",  "fcvt",   "fcvt",
                                          nullptr,  "fcvt",  "frintn", "frintp", "frintm", "frintz",
                                          "frinta", nullptr, "frintx", "frinti"};
        t.mn(m[in.sub]);
        // FCVT with sub 4, 5 or 7 writes size 2, 3 or 1; every other op keeps the source size. For
        // example, sub 5 on a size-1 source prints a size-3 destination.
        unsigned to = in.sub == 4 ? 2 : in.sub == 5 ? 3 : in.sub == 7 ? 1 : in.size;
        t.op(fr(in.rd, to));
        t.op(fr(in.rn, in.size));
        return true;
    }
    case Op::FCMP:
        // Bit 1 of sub selects the signalling compare, and bit 0 compares against zero.
        t.mn(in.sub & 2 ? "fcmpe" : "fcmp");
        t.op(fr(in.rn, in.size));
        t.op(in.sub & 1 ? "#0.0" : fr(in.rm, in.size));
        return true;
    case Op::FMOV_IMM:
        t.mn("fmov");
        t.op(fr(in.rd, in.size));
        // imm holds the packed 8-bit constant, which is expanded to its 64-bit pattern before
        // fpimm formats it.
        t.op(fpimm(expand_simd_imm(1, 15, (unsigned)in.imm)));
        return true;
    case Op::FCCMP:
        t.mn(in.sub ? "fccmpe" : "fccmp");
        t.op(fr(in.rn, in.size));
        t.op(fr(in.rm, in.size));
        t.op(imm(in.imm));
        t.op(kCond[in.cond]);
        return true;
    case Op::FP2: {
        static const char *const m[9] = {"fmul", "fdiv",   "fadd",   "fsub", "fmax",
                                         "fmin", "fmaxnm", "fminnm", "fnmul"};
        t.mn(m[in.sub]);
        // All three operands share one size; there is no mixing of sizes here.
        for (unsigned r : {in.rd, in.rn, in.rm})
            t.op(fr(r, in.size));
        return true;
    }
    case Op::FCSEL:
        t.mn("fcsel");
        for (unsigned r : {in.rd, in.rn, in.rm})
            t.op(fr(r, in.size));
        t.op(kCond[in.cond]);
        return true;
    case Op::FP3: {
        static const char *const m[4] = {"fmadd", "fmsub", "fnmadd", "fnmsub"};
        t.mn(m[in.sub]);
        for (unsigned r : {in.rd, in.rn, in.rm, in.ra})
            t.op(fr(r, in.size));
        return true;
    }
    case Op::FCVT_INT: {
        // By rmode:opcode; opcodes 2 and 3 convert to floating point, 6 and 7 are moves.
        static const char *const m[4][6] = {{"fcvtns", "fcvtnu", "scvtf", "ucvtf", "fcvtas", "fcvtau"},
                                            {"fcvtps", "fcvtpu", nullptr, nullptr, nullptr, nullptr},
                                            {"fcvtms", "fcvtmu", nullptr, nullptr, nullptr, nullptr},
                                            {"fcvtzs", "fcvtzu", nullptr, nullptr, nullptr, nullptr}};
        // sub packs rmode above bit 3 and the opcode in its low three bits. For example, sub 0x19
        // gives rmode 3 and opcode 1, which is "fcvtzu".
        unsigned rmode = in.sub >> 3, opc = in.sub & 7;
        std::string g = in.op == Op::FCVT_INT ? gr(opc == 7 ? in.rn : in.rd, sf) : "";
        // Opcodes 6 and 7 move raw bits. With 7 the general register is the source, and with 6 it
        // is the destination. Size 4 names the upper 64-bit lane, v<n>.d[1].
        if (opc >= 6) {
            std::string v = in.size == 4 ? f("v%u.d[1]", opc == 7 ? in.rd : in.rn)
                                         : fr(opc == 7 ? in.rd : in.rn, in.size);
            t.mn("fmov");
            t.op(opc == 7 ? v : g);
            t.op(opc == 7 ? g : v);
            return true;
        }
        t.mn(m[rmode][opc]);
        // Conversions to floating point list the FP register first; conversions from it list the
        // general register first.
        if (opc == 2 || opc == 3) {
            t.op(fr(in.rd, in.size));
            t.op(gr(in.rn, sf));
        } else {
            t.op(gr(in.rd, sf));
            t.op(fr(in.rn, in.size));
        }
        return true;
    }
    case Op::FCVT_FIXED: {
        // Sub 2 and 3 convert to floating point, 0x18 is fcvtzs and any other value is fcvtzu. imm
        // is the number of fraction bits, printed last.
        bool to_fp = in.sub == 2 || in.sub == 3;
        t.mn(in.sub == 2 ? "scvtf" : in.sub == 3 ? "ucvtf" : in.sub == 0x18 ? "fcvtzs" : "fcvtzu");
        t.op(to_fp ? fr(in.rd, in.size) : gr(in.rd, sf));
        t.op(to_fp ? gr(in.rn, sf) : fr(in.rn, in.size));
        t.op(imm(in.imm));
        return true;
    }
    default:
        return false;
    }
}

} // namespace vt::dis
