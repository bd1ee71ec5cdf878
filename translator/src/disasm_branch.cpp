// Branches, hints, barriers, system registers and system operations.
#include <cinttypes>
#include <cstring>

#include "disasm_internal.h"

namespace vt::dis {

namespace {

// Indexed by the CRm field of DSB and DMB. A null entry has no option name, so that barrier prints
// its raw number instead.
const char *const kBarrierOpt[16] = {nullptr, "oshld", "oshst", "osh", nullptr, "nshld", "nshst", "nsh",
                                     nullptr, "ishld", "ishst", "ish", nullptr, "ld",    "st",    "sy"};
// Pairs a numeric key with its printed name. The three tables below are searched linearly by
// lookup, so their order does not matter.
struct Named {
    unsigned key;
    const char *name;
};
// Hint mnemonics keyed by the hint number. A number missing from this table prints as "hint #n" in
// dis_branch.
const Named kHints[] = {{0, "nop"},        {1, "yield"},      {2, "wfe"},        {3, "wfi"},
                        {4, "sev"},        {5, "sevl"},       {7, "xpaclri"},    {8, "pacia1716"},
                        {10, "pacib1716"}, {12, "autia1716"}, {14, "autib1716"}, {16, "esb"},
                        {20, "csdb"},      {24, "paciaz"},    {25, "paciasp"},   {26, "pacibz"},
                        {27, "pacibsp"},   {28, "autiaz"},    {29, "autiasp"},   {30, "autibz"},
                        {31, "autibsp"}};
// System registers by their op0:op1:CRn:CRm:op2 field.
const Named kSysRegs[] = {{0xde82, "TPIDR_EL0"},
                          {0xde83, "TPIDRRO_EL0"},
                          {0xda20, "FPCR"},
                          {0xda21, "FPSR"},
                          {0xda10, "NZCV"},
                          {0xda11, "DAIF"},
                          {0xdf00, "CNTFRQ_EL0"},
                          {0xdf01, "CNTPCT_EL0"},
                          {0xdf02, "CNTVCT_EL0"},
                          {0xd801, "CTR_EL0"},
                          {0xd807, "DCZID_EL0"},
                          {0xc000, "MIDR_EL1"},
                          {0xc005, "MPIDR_EL1"},
                          {0xc006, "REVIDR_EL1"},
                          {0xc020, "ID_AA64PFR0_EL1"},
                          {0xc030, "ID_AA64ISAR0_EL1"},
                          {0xc031, "ID_AA64ISAR1_EL1"},
                          {0xc212, "CurrentEL"}};
// SYS aliases by op1:CRn:CRm:op2.
const Named kSysOps[] = {{0x3741, "dc zva"},   {0x3751, "ic ivau"}, {0x37a1, "dc cvac"}, {0x37b1, "dc cvau"},
                         {0x37e1, "dc civac"}, {0x37c1, "dc cvap"}, {0x0761, "dc ivac"}};

// Returns the first name whose key matches, or null when none does, so each caller can fall back
// to a numeric form. With duplicate keys, the earlier entry wins.
const char *lookup(const Named *t, size_t n, unsigned key) {
    for (size_t i = 0; i < n; i++)
        if (t[i].key == key) return t[i].name;
    return nullptr;
}
// Takes the element count from the array's own size. It therefore works only on real arrays, not
// on pointers to them.
#define LOOKUP(t, k) lookup(t, sizeof(t) / sizeof(t[0]), k)
// Uses the table name when there is one. Otherwise it cuts the packed key into op0 (above bit 14),
// op1 (3 bits), CRn, CRm (4 bits each) and op2 (3 bits); for example, r = 0x4000 gives
// "S1_0_C0_C0_0".
std::string sysreg(unsigned r) {
    if (const char *n = LOOKUP(kSysRegs, r)) return n;
    return f("S%u_%u_C%u_C%u_%u", r >> 14, (r >> 11) & 7, (r >> 7) & 15, (r >> 3) & 15, r & 7);
}

} // namespace

// Returns false for any op outside this class, so the caller can treat the word as unallocated.
// Branch operands print as an offset from the instruction's own pc, not as an absolute address.
bool dis_branch(Text &t, const Insn &in) {
    uint32_t w = in.w;
    bool sf = in.sf;
    switch (in.op) {
    case Op::B:
    case Op::BL:
        t.mn(in.op == Op::B ? "b" : "bl");
        // For example, pc 0x1000 with target 0xff8 prints #-8.
        t.op(imm((int64_t)(in.target - in.pc)));
        return true;
    case Op::BCOND:
        t.mn(std::string("b.") + kCond[in.cond]);
        t.op(imm((int64_t)(in.target - in.pc)));
        return true;
    case Op::CBZ:
        t.mn(in.sub ? "cbnz" : "cbz");
        t.op(gr(in.rd, sf));
        t.op(imm((int64_t)(in.target - in.pc)));
        return true;
    case Op::TBZ:
        t.mn(in.sub ? "tbnz" : "tbz");
        // The tested bit number is in imm. Bits 32 and up exist only in the X register, so the
        // register width follows the bit number rather than sf.
        t.op(gr(in.rd, in.imm >= 32));
        t.op(imm(in.imm));
        t.op(imm((int64_t)(in.target - in.pc)));
        return true;
    case Op::BR:
    case Op::BLR:
    case Op::RET: {
        // A zero op3 gives the plain form, 2 gives the key-A authenticated form, and any other
        // nonzero value gives key B.
        unsigned op3 = bits(w, 15, 10);
        const char *key = op3 == 2 ? "a" : "b";
        if (in.op == Op::RET) {
            t.mn(op3 ? std::string("reta") + key : "ret");
            // Plain RET through x30 leaves the register out, since x30 is the default operand.
            if (!op3 && in.rn != 30) t.op(gr(in.rn, true));
            return true;
        }
        // For example, BLR with op3 = 3 prints "blrabz".
        t.mn(std::string(in.op == Op::BR ? "br" : "blr") + (op3 ? std::string("a") + key + "z" : ""));
        t.op(gr(in.rn, true));
        return true;
    }
    case Op::HINT:
        if (const char *n = LOOKUP(kHints, (unsigned)in.imm))
            t.mn(n);
        else {
            t.mn("hint");
            t.op(imm(in.imm));
        }
        return true;
    case Op::BARRIER: {
        unsigned crm = bits(w, 11, 8);
        // The code maps imm to the barrier kind: 6 is ISB, 7 is SB or the msr text, 4 is DSB or
        // SSBB/PSSBB, and any other value is DMB.
        if (in.imm == 6) {
            t.mn("isb");
            // A CRm of 15 is the default option and is omitted.
            if (crm != 15) t.op(imm(crm));
            return true;
        }
        if (in.imm == 7 && !crm) {
            t.mn("sb");
            return true;
        }
        // Any op-7 form with a nonzero CRm prints as an msr of xzr to the generic system register,
        // which is the register form's text.
        if (in.imm == 7) {
            t.mn("msr");
            t.op(sysreg(bits(w, 20, 5)));
            t.op("xzr");
            return true;
        }
        // DSB with CRm 0 or 4 has its own mnemonics, so it is checked before the generic dsb text.
        if (in.imm == 4 && (crm == 0 || crm == 4)) {
            t.mn(crm ? "pssbb" : "ssbb");
            return true;
        }
        t.mn(in.imm == 4 ? "dsb" : "dmb");
        // For example, CRm 11 prints "ish", while CRm 0 has no name and prints "#0".
        t.op(kBarrierOpt[crm] ? kBarrierOpt[crm] : imm(crm));
        return true;
    }
    case Op::CLREX:
        t.mn("clrex");
        // As with ISB, a CRm of 15 is the default and is left out.
        if (bits(w, 11, 8) != 15) t.op(imm(bits(w, 11, 8)));
        return true;
    case Op::MRS:
        t.mn("mrs");
        t.op(gr(in.rd, true));
        t.op(sysreg((unsigned)in.imm));
        return true;
    case Op::MSR:
        t.mn("msr");
        t.op(sysreg((unsigned)in.imm));
        t.op(gr(in.rd, true));
        return true;
    case Op::MSR_IMM: {
        unsigned op1 = bits(w, 18, 16), op2 = bits(w, 7, 5);
        // Only these three op1:op2 pairs get a PSTATE field name. All other pairs print as the
        // register form below.
        const char *field = op1 == 3 && op2 == 6   ? "DAIFSet"
                            : op1 == 3 && op2 == 7 ? "DAIFClr"
                            : op1 == 0 && op2 == 5 ? "SPSel"
                                                   : nullptr;
        t.mn("msr");
        if (!field) { // not a PSTATE field LLVM knows: the register form's text
            t.op(sysreg(bits(w, 20, 5)));
            t.op("xzr");
            return true;
        }
        t.op(field);
        // The CRm field carries the value written to the field.
        t.op(imm(bits(w, 11, 8)));
        return true;
    }
    case Op::SYS: {
        unsigned op1 = bits(w, 18, 16), crn = bits(w, 15, 12), crm = bits(w, 11, 8), op2 = bits(w, 7, 5);
        // Packs op1, CRn, CRm and op2 into nibbles, with op1 at bit 12, to match the keys of
        // kSysOps.
        if (const char *n = LOOKUP(kSysOps, op1 << 12 | crn << 8 | crm << 4 | op2)) {
            // Each entry is written as a two-letter mnemonic, a space and the operation. The first
            // two characters become the mnemonic, and the text from offset 3 becomes the first
            // operand.
            t.mn(std::string(n, 2));
            t.op(n + 3);
            t.op(gr(in.rd, true));
            return true;
        }
        if (in.load) {  // SYSL: the register comes first and is always written
            t.mn("sysl");
            t.op(gr(in.rd, true));
        } else {
            t.mn("sys");
        }
        t.op(imm(op1));
        t.op(f("c%u", crn));
        t.op(f("c%u", crm));
        t.op(imm(op2));
        // Plain SYS prints its register only when it is not 31.
        if (!in.load && in.rd != 31) t.op(gr(in.rd, true));
        return true;
    }
    case Op::UDF:
        t.mn("udf");
        t.op(imm(in.imm));
        return true;
    case Op::BRK:
        t.mn("brk");
        // BRK's immediate prints in hexadecimal, while UDF's goes through imm.
        t.op(hex((uint64_t)in.imm));
        return true;
    default:
        return false;
    }
}

} // namespace vt::dis
