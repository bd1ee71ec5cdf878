// Shared state of the emitter while it writes one function.
#pragma once

#include <cstdarg>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "emit.h"

namespace vt {

// What the most recent flag-setting instruction compared, so that a condition read in the
// same straight-line block can test the operands directly instead of rebuilding NZCV.
enum class FlagKind { NONE, SUB32, SUB64, LOGIC32, LOGIC64, FCMP };

// The part of the generated prelude for whole-register vectors and the out-of-line exact
// helpers that NaN replays call (emit_vec.cpp).
extern const char kPreludeFast[];

struct Emitter {
    const Program &prog;
    const Function &fn;
    EmitStats *stats;
    std::vector<Insn> code;
    std::set<uint64_t> labels;
    std::string out;
    bool x_read[33] = {}, x_written[33] = {};  // 0..30, 31 = sp
    bool v_used[32] = {}, v_written[32] = {};
    bool uses_flags = false;
    bool calls = false;      // calls a function that returns here (BL, BLR)
    bool excl_pair = false;  // uses excl_hi, the high half seen by LDXP of two doublewords
    FlagKind flag_kind = FlagKind::NONE;
    const Insn *cur = nullptr;
    std::map<size_t, IndirectJump> jumps;  // the function's BRs by instruction index
    std::vector<uint64_t> net_targets;      // code references inside the function: the net's labels
    bool uses_net = false;                  // some BR ends in the net (net_t, L_net_)
    std::map<std::vector<uint64_t>, int> dispatch;  // BR target sets -> their dispatch block L_sw<k>_
    // Landing pads inside the function (image offsets): a function with any keeps an exception
    // frame record in a host frame of its own and can be entered again at each of them.
    std::vector<uint64_t> pads;

    // Floating-point results of the current block live in C temporaries f<k>, computed with
    // the host's plain operations. They equal AArch64's results unless a NaN arises, and a NaN
    // propagates through them, so one NaN test where a value is observed (written back to its
    // register, used where a NaN does not simply pass through, or the block ends) covers its
    // whole chain: only when it finds a NaN are the exact results recomputed from the chain's
    // inputs.
    struct FpVal {
        std::string type;        // C type: double, float, vmr_f64x2, vmr_f32x4
        std::string exact;       // exact recomputation, $0.. naming the operands
        std::vector<int> deps;
        bool checked;            // known to hold AArch64's bits
    };
    std::vector<FpVal> fpv;
    int fp_bound[32];            // register -> value its low lane (scalar) or all lanes hold, -1
    bool fp_dirty[32] = {};      // the register's local does not hold the bound value yet
    std::string pre;             // write-backs and declarations placed before the current instruction

    Emitter(const Program &p, const Function &f, EmitStats *s) : prog(p), fn(f), stats(s) {
        for (int &b : fp_bound) b = -1;
    }

    void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    std::string fmt(const char *f, ...) __attribute__((format(printf, 2, 3)));

    // General registers. x(n) reads n as 64 bits (31 = zero register); xs(n) treats 31 as sp.
    std::string x(unsigned n);
    std::string xs(unsigned n);
    std::string w(unsigned n) { return n == 31 ? "0u" : "(uint32_t)" + x(n); }
    std::string reg(unsigned n, bool sf) { return sf ? x(n) : w(n); }
    // Assignment to a general register of the given width; 31 is the zero register or sp.
    void set_x(unsigned n, bool sf, const std::string &expr, bool sp31 = false);
    std::string v(unsigned n);       // SIMD&FP register as a vmr_v128 lvalue
    std::string vw(unsigned n);      // the same, marked written
    std::string vdef(unsigned n);    // the same, wholly overwritten without reading it
    std::string vname(unsigned n, bool write);  // the local itself, bypassing the value tracking

    int fp_def(const std::string &type, const std::string &fast, const std::string &exact, std::vector<int> deps,
               bool checked = false);
    int fp_decl(const std::string &type);               // an exact value assigned by the caller
    int fp_get(unsigned n, const std::string &type);    // a register's value as an operand
    void fp_bind(unsigned rd, int k);                    // the register now holds value k
    void fp_check(int k, std::string &dst, int partner = -1);  // make value k exact
    void fp_sync(unsigned n, std::string &dst);          // write a bound register's local
    void fp_flush();                                     // end of block: every local up to date
    std::string fp_name(int k) { return "f" + std::to_string(k); }

    std::string cond_expr(unsigned cond);
    void set_flags_nzcv(const std::string &nzcv);  // from a 4-bit value
    void flags_add(bool sf, bool sub, const std::string &a, const std::string &b, const std::string &result_to,
                   unsigned rd);
    void flags_logic(bool sf, const std::string &result);

    std::string addr(uint64_t offset) { return fmt("(B + 0x%llxull)", (unsigned long long)offset); }
    void branch_to(uint64_t target, const char *indent = "");
    void call_direct(uint64_t target, uint64_t ret);
    void unhandled(const char *why = nullptr);
    // What a function with landing pads does before it leaves its frame by a tail call: its
    // exception frame record comes off the chain. Empty for every other function.
    const char *leave() const { return pads.empty() ? "" : "*eh_top_ = eh_next_; "; }
    // A return that is an unwinder's jump to a landing pad: -1 when the RET is an ordinary
    // return, 32 when it always jumps, else the register whose nonzero value makes it jump.
    int resume_shape(const Insn &ret) const;

    bool emit_insn(const Insn &in);
    bool emit_branch(const Insn &in);
    bool emit_int(const Insn &in);
    bool emit_mem(const Insn &in);
    bool emit_fp(const Insn &in);
    bool emit_simd(const Insn &in);
    bool emit_simd_ldst(const Insn &in);
    bool emit_vec(const Insn &in);
    std::string vview(unsigned n, const char *type);  // register n as a vector-extension value
    void vset(unsigned rd, bool q, const std::string &e);
    bool emit_simd_more(const Insn &in);
    std::string run();
};

// Register rm extended (UXTB ... SXTX) and shifted left, as a 64-bit C expression.
std::string extended(Emitter &e, unsigned rm, unsigned ext, unsigned amount);

}  // namespace vt
