// Loads, stores and atomic memory operations.
#include <cstdio>

#include "emit_internal.h"

namespace vt {

// Indexed by in.size, the log2 of the access width in bytes: 0 is a byte, 3 a doubleword, and 4,
// sixteen bytes, is used only for SIMD&FP registers.
static const char *ld_macro[5] = {"LD8", "LD16", "LD32", "LD64", "LD128"};
static const char *st_macro[5] = {"ST8", "ST16", "ST32", "ST64", "ST128"};
// Lane field of vmr_v128 that holds the low element for sizes 0 to 3, so a narrow vector store
// writes element 0 of it.
static const char *vfield[4] = {"b", "h", "s", "d"};

// Returns false for any op it does not handle, so the caller can try another emitter; every
// handled case returns true after writing its C through line or set_x.
bool Emitter::emit_mem(const Insn &in) {
    switch (in.op) {
    case Op::PRFM: return true;
    case Op::LDST_IMM:
    case Op::LDST_REG:
    case Op::LDR_LIT:
    case Op::LDST_PAIR: {
        // A literal load addresses an image offset through addr; every other form starts from the
        // base register, with 31 read as sp.
        std::string base = in.op == Op::LDR_LIT ? addr(in.target) : xs(in.rn);
        std::string off;
        // An immediate of zero leaves off empty, so no addition is emitted for it.
        if (in.op == Op::LDST_REG) off = extended(*this, in.rm, in.ext, in.amount);
        else if (in.op != Op::LDR_LIT && in.imm) off = fmt("%lld", (long long)in.imm);
        std::string a = base;
        // Post-index accesses the unmodified base and adds the offset only at write-back. For
        // example, LDR x0, [x1, #16]! gives a_ = x1 + 16 and then x1 = a_, while LDR x0, [x1], #16
        // gives a_ = x1 and then x1 = a_ + 16.
        if (!off.empty() && in.wb != WB_POST) a = fmt("%s + (uint64_t)%s", base.c_str(), off.c_str());
        line("{ uint64_t a_ = %s;", a.c_str());
        // bytes is also the second element's offset in a pair: LDP x0, x1 of size 3 reads a_ and
        // a_ + 8.
        unsigned size = in.size, bytes = 1u << size;
        int count = in.op == Op::LDST_PAIR ? 2 : 1;
        for (int i = 0; i < count; i++) {
            unsigned rt = i == 0 ? in.rd : in.ra;
            std::string at = i == 0 ? "a_" : fmt("a_ + %u", bytes);
            if (in.load) {
                if (in.vec) {
                    if (size == 2 || size == 3) {
                        // Straight into a floating-point value, kept out of the general registers.
                        int k = fp_decl(size == 3 ? "double" : "float");
                        line("  %s = vmr_bits%c(%s(%s));", fp_name(k).c_str(), size == 3 ? 'd' : 'f', ld_macro[size],
                             at.c_str());
                        vdef(rt);
                        fp_bind(rt, k);
                        continue;
                    }
                    std::string r = vdef(rt);
                    if (size == 4) line("  %s = LD128(%s);", r.c_str(), at.c_str());
                    else line("  %s = vmr_v64(%s(%s));", r.c_str(), ld_macro[size], at.c_str());
                } else {
                    std::string val = fmt("%s(%s)", ld_macro[size], at.c_str());
                    // Sign extension casts to the signed type of the access width and then to 64
                    // bits: LDRSB of 0x80 gives 0xffffffffffffff80, and when d64 is false set_x
                    // keeps only its low 32 bits.
                    if (in.sext) {
                        static const char *sc[4] = {"int8_t", "int16_t", "int32_t", "int64_t"};
                        val = fmt("(uint64_t)(int64_t)(%s)%s", sc[size], val.c_str());
                        // LDPSW and LDRSW carry no destination-width flag, so pairs and literals
                        // always write 64 bits.
                        bool d64 = in.dst64 || in.op == Op::LDST_PAIR || in.op == Op::LDR_LIT;
                        // A load into register 31 discards the value, and no access at all is
                        // emitted for it.
                        if (rt != 31) set_x(rt, d64, val);
                    } else if (rt != 31) {
                        // Zero-extending loads assign the loaded value as 64 bits, whatever the
                        // destination width.
                        set_x(rt, true, val);
                    }
                }
            } else {
                if (in.vec) {
                    std::string r = v(rt);
                    if (size == 4) line("  ST128(%s, %s);", at.c_str(), r.c_str());
                    else line("  %s(%s, %s.%s[0]);", st_macro[size], at.c_str(), r.c_str(), vfield[size]);
                } else {
                    // x(31) is the zero register, so a store from register 31 writes zero.
                    line("  %s(%s, %s);", st_macro[size], at.c_str(), x(rt).c_str());
                }
            }
        }
        // Write-back follows every access of the instruction, so both elements of a pair are
        // addressed from the original a_.
        if (in.wb != WB_NONE) {
            std::string nb = in.wb == WB_POST ? fmt("a_ + (uint64_t)%s", off.c_str()) : "a_";
            // The sp31 flag makes base register 31 sp here rather than the zero register.
            set_x(in.rn, true, nb, true);
        }
        line("}");
        return true;
    }
    case Op::STGP: {
        // Tags are not kept (tag accesses disabled): the data of the pair is what remains.
        std::string base = xs(in.rn), off = fmt("%lld", (long long)in.imm);
        // Same rule as above: post-index or a zero offset stores at the base itself.
        std::string a = in.wb == WB_POST || !in.imm ? base : fmt("%s + (uint64_t)%s", base.c_str(), off.c_str());
        line("{ uint64_t a_ = %s;", a.c_str());
        line("  ST64(a_, %s); ST64(a_ + 8, %s);", x(in.rd).c_str(), x(in.ra).c_str());
        if (in.wb != WB_NONE)
            set_x(in.rn, true, in.wb == WB_POST ? fmt("a_ + (uint64_t)%s", off.c_str()) : "a_", true);
        line("}");
        return true;
    }
    case Op::MTE_TAG: {
        if (in.sub == 5) {  // LDG: the granule's tag, 0 here, replaces the address tag
            // Clears bits 56 to 59, the tag field of the address.
            if (in.rd != 31) set_x(in.rd, true, x(in.rd) + " & ~(0xfull << 56)");
            return true;
        }
        if (in.sub > 3) {  // the multiple-granule forms are undefined instructions at EL0
            // Registers are spilled before VMR_UDF so the trap sees current register contents; it
            // is counted in stats.
            line("SPILL_ALL; VMR_UDF();");
            stats->traps++;
            return true;
        }
        // STG, ST2G store only tags (ignored); STZG, STZ2G also zero their one or two granules.
        std::string base = xs(in.rn), off = fmt("%lld", (long long)in.imm);
        std::string a = in.wb == WB_POST || !in.imm ? base : fmt("%s + (uint64_t)%s", base.c_str(), off.c_str());
        line("{ uint64_t a_ = %s;", a.c_str());
        // Odd sub values are the zeroing forms: 1 clears one 16-byte granule, 3 clears two.
        if (in.sub & 1) line("  memset((void *)(uintptr_t)a_, 0, %d);", in.sub == 3 ? 32 : 16);
        if (in.wb != WB_NONE)
            set_x(in.rn, true, in.wb == WB_POST ? fmt("a_ + (uint64_t)%s", off.c_str()) : "a_", true);
        line("}");
        return true;
    }
    case Op::LDXR:
    case Op::LDAR: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        // v_ is 64 bits for every size, so narrow loads reach rd zero-extended.
        line("{ uint64_t a_ = %s; uint64_t v_ = __atomic_load_n((%s *)(uintptr_t)a_, %s);", xs(in.rn).c_str(),
             t[in.size], in.acq ? "__ATOMIC_ACQUIRE" : "__ATOMIC_RELAXED");
        // Only the exclusive load records the address and value that vmr_stx and vmr_stxp128 later
        // compare; LDAR leaves them untouched.
        if (in.op == Op::LDXR) line("  s->excl_addr = a_; s->excl_value = v_;");
        set_x(in.rd, true, "v_");
        line("}");
        return true;
    }
    case Op::STLR: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        line("__atomic_store_n((%s *)(uintptr_t)%s, (%s)%s, __ATOMIC_RELEASE);", t[in.size], xs(in.rn).c_str(),
             t[in.size], x(in.rd).c_str());
        return true;
    }
    case Op::STXR: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        // The status goes to Ws (in.ra) as 32 bits; the helper's width is 8 << size, so size 2
        // calls vmr_stx32.
        set_x(in.ra, false, fmt("vmr_stx%d(s, %s, (%s)%s)", 8 << in.size, xs(in.rn).c_str(), t[in.size], x(in.rd).c_str()));
        return true;
    }
    case Op::LDXP: {
        const char *mo = in.acq ? "__ATOMIC_ACQUIRE" : "__ATOMIC_RELAXED";
        if (in.size == 2) {
            // Pairs of words: the store side compares and swaps the 64-bit container.
            line("{ uint64_t a_ = %s; uint64_t v_ = __atomic_load_n((uint64_t *)(uintptr_t)a_, %s);", xs(in.rn).c_str(), mo);
            line("  s->excl_addr = a_; s->excl_value = v_;");
            // Low word to Rt, high word to Rt2, the same packing STXP of words rebuilds as (Rt2 <<
            // 32) | Rt.
            set_x(in.rd, false, "v_");
            set_x(in.rm, false, "v_ >> 32");
            line("}");
            return true;
        }
        // Pairs of doublewords: the halves may be read apart, since the STXP that completes the
        // sequence compares both in one 16-byte compare-and-swap.
        excl_pair = true;
        line("{ uint64_t a_ = %s; uint64_t lo_ = __atomic_load_n((uint64_t *)(uintptr_t)a_, %s);", xs(in.rn).c_str(), mo);
        line("  uint64_t hi_ = __atomic_load_n((uint64_t *)(uintptr_t)(a_ + 8), __ATOMIC_RELAXED);");
        line("  s->excl_addr = a_; s->excl_value = lo_; excl_hi = hi_;");
        set_x(in.rd, true, "lo_");
        set_x(in.rm, true, "hi_");
        line("}");
        return true;
    }
    case Op::STXP: {
        if (in.size == 2) {
            set_x(in.ra, false, fmt("vmr_stx64(s, %s, ((uint64_t)%s << 32) | %s)", xs(in.rn).c_str(), w(in.rm).c_str(),
                                    w(in.rd).c_str()));
            return true;
        }
        excl_pair = true;
        set_x(in.ra, false, fmt("vmr_stxp128(s, %s, excl_hi, %s, %s)", xs(in.rn).c_str(), x(in.rd).c_str(), x(in.rm).c_str()));
        return true;
    }
    case Op::CASP: {
        // Rs, Rs+1 hold the expected pair and receive the old one; Rt, Rt+1 the new pair.
        unsigned rs = in.ra, rt = in.rd;
        if (in.size == 3) {
            line("{ uint64_t lo_ = %s, hi_ = %s; vmr_cas128(%s, &lo_, &hi_, %s, %s);", x(rs).c_str(), x(rs + 1).c_str(),
                 xs(in.rn).c_str(), x(rt).c_str(), x(rt + 1).c_str());
            set_x(rs, true, "lo_");
            set_x(rs + 1, true, "hi_");
        } else {
            // Rs+1 is the high word and Rs the low one, so one 64-bit compare-exchange covers the
            // pair. On failure e_ receives the memory contents; on success it still holds the
            // expected value, which equals them, so either way e_ ends as the old pair.
            line("{ uint64_t e_ = ((uint64_t)%s << 32) | %s; __atomic_compare_exchange_n((uint64_t *)(uintptr_t)%s, &e_, "
                 "((uint64_t)%s << 32) | %s, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);",
                 w(rs + 1).c_str(), w(rs).c_str(), xs(in.rn).c_str(), w(rt + 1).c_str(), w(rt).c_str());
            set_x(rs, false, "e_");
            set_x(rs + 1, false, "e_ >> 32");
        }
        line("}");
        return true;
    }
    case Op::CAS: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        // As with CASP, e_ ends holding the old value at the access width, and set_x writes it
        // zero-extended to 64 bits.
        line("{ %s e_ = (%s)%s; __atomic_compare_exchange_n((%s *)(uintptr_t)%s, &e_, (%s)%s, 0, __ATOMIC_SEQ_CST, "
             "__ATOMIC_SEQ_CST);",
             t[in.size], t[in.size], x(in.ra).c_str(), t[in.size], xs(in.rn).c_str(), t[in.size], x(in.rd).c_str());
        set_x(in.ra, true, "e_");
        line("}");
        return true;
    }
    case Op::SWP:
    case Op::ATOMIC: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        std::string p = fmt("(%s *)(uintptr_t)%s", t[in.size], xs(in.rn).c_str());
        std::string val = fmt("(%s)%s", t[in.size], x(in.ra).c_str());
        std::string e;
        if (in.op == Op::SWP) e = fmt("__atomic_exchange_n(%s, %s, __ATOMIC_SEQ_CST)", p.c_str(), val.c_str());
        else {
            static const char *fns[4] = {"__atomic_fetch_add", "__atomic_fetch_and", "__atomic_fetch_xor",
                                         "__atomic_fetch_or"};
            static const char *mm[4] = {"smax", "smin", "umax", "umin"};
            // sub selects the operation: 0 add, 1 clear (AND with the complement, so memory 0xff
            // with operand 0x0f becomes 0xf0), 2 exclusive or, 3 or, and 4 to 7 the vmr_ helpers
            // for signed and unsigned maximum and minimum.
            if (in.sub == 1) e = fmt("%s(%s, (%s)~%s, __ATOMIC_SEQ_CST)", fns[1], p.c_str(), t[in.size], val.c_str());
            else if (in.sub < 4) e = fmt("%s(%s, %s, __ATOMIC_SEQ_CST)", fns[in.sub], p.c_str(), val.c_str());
            else e = fmt("vmr_%s%d(%s, %s)", mm[in.sub - 4], 8 << in.size, xs(in.rn).c_str(), val.c_str());
        }
        // With register 31 as destination the operation is still emitted, its old value cast to
        // void.
        if (in.rd == 31) line("(void)%s;", e.c_str());
        else set_x(in.rd, true, e);
        return true;
    }
    default: return false;
    }
}

}  // namespace vt
