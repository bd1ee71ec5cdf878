// Advanced SIMD beyond the common lane rows: FMULX, the saturating doubling multiplies
// (SQDMULH, SQRDMULH) and polynomial multiplies (PMUL, PMULL), in their vector, by-element and
// scalar forms. Tried before the main SIMD emitter.
#include "emit_internal.h"

namespace vt {

namespace {

// Lane field names of vmr_v128, indexed by the instruction's size field: size 1 gives "h", so each
// lane is 16 bits wide.
const char *const kField[4] = {"b", "h", "s", "d"};
// Signed and unsigned C types with the same index. Lane bits are cast to the signed type for the
// multiply and back to the unsigned type for storage.
const char *const kSigned[4] = {"int8_t", "int16_t", "int32_t", "int64_t"};
const char *const kUnsigned[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};

// r.field[i] = expr for i < count over n and m (the sources), the rest of vd zeroed.
void lane_loop(Emitter &e, unsigned rd, unsigned rn, unsigned rm, int count, const char *field,
               const std::string &expr, const std::string &prep = "") {
    // n and m are copied and r is built in a temporary, so rd may equal rn or rm. prep goes before
    // the loop, so a by-element operand is read once. Starting from vmr_vz() zeroes every lane at
    // or past count: with count 2 over "s", lanes s[2] and s[3] end up zero.
    e.line("{ const vmr_v128 n = %s, m = %s; vmr_v128 r = vmr_vz(); %sfor (int i = 0; i < %d; i++) r.%s[i] = "
           "%s; %s = r; }",
           e.v(rn).c_str(), e.v(rm).c_str(), prep.c_str(), count, field, expr.c_str(), e.vw(rd).c_str());
}

// The element operand of a by-element form: index and register, by element size.
bool element(uint32_t w, unsigned size, unsigned *idx, unsigned *reg) {
    // The size argument picks the layout. For halfwords the index is three bits H:L:M, which
    // leaves only four register bits (v0-v15). For words the index is H:L and the register is
    // M:Rm. For doublewords the index is H alone and L must be clear, otherwise false is returned.
    // Example: size 1 with H=1, L=0, M=1 gives index 5.
    unsigned L = bits(w, 21, 21), M = bits(w, 20, 20), H = bits(w, 11, 11);
    switch (size) {
    case 1:
        *idx = H << 2 | L << 1 | M;
        *reg = bits(w, 19, 16);
        return true;
    case 2:
        *idx = H << 1 | L;
        *reg = M << 4 | bits(w, 19, 16);
        return true;
    case 3:
        *idx = H;
        *reg = M << 4 | bits(w, 19, 16);
        return !L;
    default:
        return false;
    }
}

} // namespace

// Returns true once it has emitted code for the instruction, and false to leave the instruction to
// the other emitters.
bool Emitter::emit_simd_more(const Insn &in) {
    uint32_t wd = in.w;
    unsigned q = bits(wd, 30, 30), u = bits(wd, 29, 29), size = bits(wd, 23, 22);
    bool scalar = in.op == Op::S3SAME || in.op == Op::SELEM;
    // Scalar forms set vbits to 0 and use a count of 1.
    int vbits = scalar ? 0 : q ? 128 : 64;
    switch (in.op) {
    case Op::V3SAME:
    case Op::S3SAME: {
        unsigned opc = bits(wd, 15, 11);
        if (opc == 0x1b && !u && !(size & 2)) { // FMULX
            bool dbl = size & 1;
            // Double lanes need the whole 128-bit register, so the 64-bit double form is rejected.
            if (dbl && vbits == 64) return false;
            // Example: q=1 single precision gives 128/32 = 4 lanes; q=0 gives 2.
            int count = scalar ? 1 : vbits / (dbl ? 64 : 32);
            const char *f = dbl ? "f64" : "f32";
            lane_loop(*this, in.rd, in.rn, in.rm, count, f,
                      fmt("vmr_mulx%s(n.%s[i], m.%s[i])", dbl ? "d" : "f", f, f));
            return true;
        }
        // The u bit is passed as the last argument of vmr_sqdmulh, together with the lane width 8
        // << size (16 or 32). Example: q=0 with size 1 gives 64/16 = 4 halfword lanes.
        if (opc == 0x16 && (size == 1 || size == 2)) { // SQDMULH, SQRDMULH
            int count = scalar ? 1 : vbits / (8 << size);
            lane_loop(*this, in.rd, in.rn, in.rm, count, kField[size],
                      fmt("(%s)vmr_sqdmulh((%s)n.%s[i], (%s)m.%s[i], %d, %u)", kUnsigned[size], kSigned[size],
                          kField[size], kSigned[size], kField[size], 8 << size, u));
            return true;
        }
        // Byte lanes and vector form only: 8 lanes when q is clear, 16 when set.
        if (opc == 0x13 && u && size == 0 && !scalar) { // PMUL
            lane_loop(*this, in.rd, in.rn, in.rm, vbits / 8, "b", "(uint8_t)vmr_pmul8(n.b[i], m.b[i])");
            return true;
        }
        return false;
    }
    case Op::VELEM:
    case Op::SELEM: {
        unsigned opc = bits(wd, 15, 12), idx, mreg;
        if (opc == 9 && u && (size & 2)) { // FMULX by element
            bool dbl = size & 1;
            // For a double, element() rejects a set L bit, and the 64-bit form is rejected too.
            if (!element(wd, dbl ? 3 : 2, &idx, &mreg) || (dbl && vbits == 64)) return false;
            int count = scalar ? 1 : vbits / (dbl ? 64 : 32);
            const char *f = dbl ? "f64" : "f32";
            // The multiplier e_ is taken once from lane idx of the register decoded by element(),
            // not from rm.
            lane_loop(*this, in.rd, in.rn, mreg, count, f, fmt("vmr_mulx%s(n.%s[i], e_)", dbl ? "d" : "f", f),
                      fmt("const %s e_ = m.%s[%u]; ", dbl ? "double" : "float", f, idx));
            return true;
        }
        // Opcode 0xc and 0xd differ only in the low bit, and that bit is passed as the rounding
        // argument.
        if ((opc == 0xc || opc == 0xd) && !u && (size == 1 || size == 2)) { // SQDMULH, SQRDMULH by element
            // The result of element() is not checked: sizes 1 and 2 always return true.
            element(wd, size, &idx, &mreg);
            int count = scalar ? 1 : vbits / (8 << size);
            lane_loop(*this, in.rd, in.rn, mreg, count, kField[size],
                      fmt("(%s)vmr_sqdmulh((%s)n.%s[i], e_, %d, %u)", kUnsigned[size], kSigned[size],
                          kField[size], 8 << size, opc & 1),
                      fmt("const int64_t e_ = (%s)m.%s[%u]; ", kSigned[size], kField[size], idx));
            return true;
        }
        return false;
    }
    case Op::V3DIFF: {
        // With q set the sources are the upper halves of the registers.
        if (bits(wd, 15, 12) != 0xe || u) return false; // PMULL, PMULL2
        // Eight byte products are widened into halfword lanes. With q set the source index is
        // offset by 8, so i=0 reads n.b[8].
        if (size == 0) {
            std::string hi = q ? "8 + " : "";
            lane_loop(*this, in.rd, in.rn, in.rm, 8, "h",
                      fmt("vmr_pmul8(n.b[%si], m.b[%si])", hi.c_str(), hi.c_str()));
            return true;
        }
        // A single 64x64 product fills the whole 128-bit register, taken from doubleword lane q of
        // each source.
        if (size == 3) {
            line("%s = vmr_pmull64(%s.d[%u], %s.d[%u]);", vw(in.rd).c_str(), v(in.rn).c_str(), q,
                 v(in.rm).c_str(), q);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace vt
