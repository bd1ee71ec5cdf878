// Indirect branches inside a function. A forward analysis over the function's blocks follows
// what the general registers and the stack slots hold: constants, the entry stack pointer and
// return address, and entries of a table in the image read at an index it does not know. A BR
// whose register holds table entries jumps to each entry that lands in the function; the table
// is read as the loader leaves it (relocated words, not the file's bytes). Only the candidate
// targets come from here: the emitted code still switches on the run-time value, so a value
// the analysis gets wrong can cost a target but never send the code to a wrong one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "discover.h"

namespace vt {

namespace {

enum class K : uint8_t { BOT, TOP, CONST, SP, LR, ENTRY };

// CONST: v. SP: the entry stack pointer plus v. LR: the return address at entry. ENTRY:
// v + (e << shift), e being the `size`-byte value (sign-extended when sext) at
// table + (index << stride) for an index below `count` (0: not known). TOP may carry a known
// bound: a value below lim (0: none), which a table load turns into its count; and an id naming
// the computation that made it (0: none), so that a compare of one copy bounds every copy
// (compilers compare one register and index the table with another that holds the same value).
struct Val {
    K k = K::TOP;
    uint8_t size = 0, sext = 0, stride = 0, shift = 0;
    uint32_t id = 0;
    uint64_t v = 0, table = 0, count = 0, lim = 0;
    bool operator==(const Val &o) const {
        return k == o.k && size == o.size && sext == o.sext && stride == o.stride && shift == o.shift &&
               v == o.v && table == o.table && count == o.count && lim == o.lim && id == o.id;
    }
};

uint32_t idmix(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t h = (a + 1) * 0x9e3779b97f4a7c15ull;
    h = (h ^ (h >> 29) ^ b) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 31) ^ c) * 0x94d049bb133111ebull;
    uint32_t r = (uint32_t)(h ^ (h >> 32));
    return r ? r : 1;
}

Val top(uint64_t lim = 0, uint32_t id = 0) {
    Val r;
    r.lim = lim;
    r.id = id;
    return r;
}
Val cnst(uint64_t v) {
    Val r;
    r.k = K::CONST;
    r.v = v;
    return r;
}

Val join(const Val &a, const Val &b) {
    if (a.k == K::BOT) return b;
    if (b.k == K::BOT || a == b) return a;
    if (a.k == K::TOP && b.k == K::TOP)
        return top(a.lim && b.lim ? std::max(a.lim, b.lim) : 0, a.id == b.id ? a.id : 0);
    return top();
}

struct Slot {
    Val v;
    unsigned bytes;
};

struct State {
    bool reached = false;
    Val r[31];
    Val sp;
    std::map<int64_t, Slot> slots; // by offset from the entry stack pointer
    uint32_t flag_id = 0;          // the flags compare the value with this id with flag_imm (cmp #imm)
    uint64_t flag_imm = 0;
};

// Joins src into the entry state dst of the block at pc; values that differ become unknown
// values named after the block.
bool join_into(State &dst, const State &src, uint64_t pc) {
    if (!src.reached) return false;
    if (!dst.reached) {
        dst = src;
        return true;
    }
    bool changed = false;
    auto j = [&](Val &a, const Val &b, uint64_t what) {
        Val n = join(a, b);
        if (n.k == K::TOP && !n.id) n.id = idmix(4, pc, what);
        if (!(n == a)) a = n, changed = true;
    };
    for (int i = 0; i < 31; i++)
        j(dst.r[i], src.r[i], i);
    j(dst.sp, src.sp, 31);
    for (auto it = dst.slots.begin(); it != dst.slots.end();) {
        auto o = src.slots.find(it->first);
        if (o == src.slots.end() || o->second.bytes != it->second.bytes) {
            it = dst.slots.erase(it);
            changed = true;
            continue;
        }
        j(it->second.v, o->second.v, 64 + (uint64_t)it->first);
        ++it;
    }
    if (dst.flag_id && (dst.flag_id != src.flag_id || dst.flag_imm != src.flag_imm)) {
        dst.flag_id = 0;
        changed = true;
    }
    return changed;
}

uint64_t ext_value(uint64_t x, unsigned ext) {
    switch (ext) {
    case 0:
        return (uint8_t)x;
    case 1:
        return (uint16_t)x;
    case 2:
        return (uint32_t)x;
    case 4:
        return (uint64_t)(int64_t)(int8_t)x;
    case 5:
        return (uint64_t)(int64_t)(int16_t)x;
    case 6:
        return (uint64_t)(int64_t)(int32_t)x;
    default:
        return x;
    }
}

struct Analysis {
    const Program &prog;
    const Function &f;
    const std::vector<Insn> &code;
    mutable uint64_t cur_pc = 0; // the instruction being applied: names the values it makes

    Val get(const State &s, unsigned n, bool sp31) const {
        if (n == 31) return sp31 ? s.sp : cnst(0);
        return s.r[n];
    }
    void set(State &s, unsigned n, Val v, bool sf, bool sp31 = false) const {
        if (!sf) {
            if (v.k == K::CONST)
                v.v = (uint32_t)v.v;
            else if (v.k != K::TOP || !v.lim || v.lim > (1ull << 32))
                v = top();
        }
        if (v.k == K::TOP && !v.id) v.id = idmix(2, cur_pc, n);
        // The same computation done again (and x13, x13, #0xffff after cmp of a copy) keeps the
        // bound its other copy has.
        if (v.k == K::TOP)
            for (const Val &o : s.r)
                if (o.k == K::TOP && o.id == v.id && o.lim && (!v.lim || o.lim < v.lim)) v.lim = o.lim;
        if (n == 31) {
            if (sp31) s.sp = v;
            return;
        }
        s.r[n] = v;
    }
    void top_reg(State &s, unsigned n) const { set(s, n, top(), true); }
    // The flags now compare value a with imm (a not an unknown value: they say nothing we use).
    static void compared(State &s, const Val &a, uint64_t imm) {
        s.flag_id = a.k == K::TOP ? a.id : 0;
        s.flag_imm = imm;
    }

    // Register rm after a shift (LSL only) or an extension, then a left shift by amount.
    Val operand(const State &s, const Insn &in, bool extended) const {
        Val b = get(s, in.rm, false);
        if (b.k == K::CONST) {
            uint64_t m = b.v;
            if (extended)
                m = ext_value(m, in.ext) << in.amount;
            else if (in.shift == 0)
                m <<= in.amount;
            else if (in.shift == 1)
                m >>= in.amount;
            else if (in.shift == 2)
                m = (uint64_t)((int64_t)m >> in.amount);
            else
                return top();
            return cnst(m);
        }
        if (b.k == K::ENTRY && b.v == 0 && b.shift == 0) {
            if (extended ? (in.ext == 3 || in.ext == 7 || (b.size <= 4 && (in.ext == 2 || in.ext == 6)))
                         : in.shift == 0) {
                b.shift = in.amount;
                return b;
            }
            // A byte or halfword entry extended at its own width ("add x4, x1, w4, sxth #2" after
            // "ldrh w4"): the extension decides whether the entry is signed.
            if (extended && (in.ext & 3) < 2 && (1u << (in.ext & 3)) == b.size) {
                b.sext = in.ext >= 4;
                b.shift = in.amount;
                return b;
            }
        }
        return top();
    }

    // a + b or a - b over the values the analysis tracks.
    Val add(const Val &a, const Val &b, bool sub) const {
        if (a.k == K::CONST && b.k == K::CONST) return cnst(sub ? a.v - b.v : a.v + b.v);
        if (a.k == K::SP && b.k == K::CONST) {
            Val r = a;
            r.v = sub ? a.v - b.v : a.v + b.v;
            return r;
        }
        if (a.k == K::ENTRY && b.k == K::CONST) {
            Val r = a;
            r.v = sub ? a.v - b.v : a.v + b.v;
            return r;
        }
        if (!sub && a.k == K::CONST && b.k == K::ENTRY) {
            Val r = b;
            r.v += a.v;
            return r;
        }
        return top();
    }

    // An 8-byte or smaller value the loader leaves at a, when a relocation puts it there.
    bool loaded_word(uint64_t a, unsigned bytes, uint64_t *out) const {
        auto it = prog.loaded.find(a);
        if (it == prog.loaded.end() || bytes != 8) return false;
        *out = it->second;
        return true;
    }

    void load(State &s, const Insn &in, unsigned rt, uint64_t offset, Val base, Val index) const {
        unsigned bytes = 1u << in.size;
        Val out = top();
        if (base.k == K::SP && index.k == K::CONST) {
            auto it = s.slots.find((int64_t)(base.v + offset + index.v));
            if (it != s.slots.end() && it->second.bytes == bytes) {
                out = it->second.v;
                if (in.sext && out.k != K::CONST)
                    out = top();
                else if (in.sext)
                    out.v = (uint64_t)sext_bits(out.v, 8 * bytes);
            }
        } else if (base.k == K::CONST && index.k == K::CONST) {
            uint64_t v;
            if (loaded_word(base.v + offset + index.v, bytes, &v)) out = cnst(v);
        } else if (base.k == K::CONST && index.k != K::CONST && index.k != K::BOT && in.op == Op::LDST_REG) {
            out.k = K::ENTRY;
            out.table = base.v;
            out.size = (uint8_t)bytes;
            out.sext = in.sext;
            out.stride = bits(in.w, 12, 12) ? in.size : 0;
            out.count = index.k == K::TOP ? index.lim : 0;
        }
        if (out.k == K::TOP && !in.sext && bytes < 4) out.lim = 1ull << (8 * bytes);
        set(s, rt, out, in.sext ? in.dst64 || in.op == Op::LDST_PAIR : true);
    }

    void store(State &s, const Insn &in, unsigned rt, uint64_t offset, Val base, bool vec) const {
        if (base.k != K::SP) return;
        unsigned bytes = 1u << in.size;
        int64_t at = (int64_t)(base.v + offset);
        for (auto it = s.slots.lower_bound(at - 16);
             it != s.slots.end() && it->first < at + (int64_t)bytes;) {
            if (it->first + (int64_t)it->second.bytes > at)
                it = s.slots.erase(it);
            else
                ++it;
        }
        if (!vec) s.slots[at] = {get(s, rt, false), bytes};
    }

    void transfer(State &s, const Insn &in) const {
        cur_pc = in.pc;
        switch (in.op) {
        case Op::ADR:
        case Op::ADRP:
            set(s, in.rd, cnst(in.target), true);
            return;
        case Op::ADD_IMM: {
            Val r = add(get(s, in.rn, true), cnst((uint64_t)in.imm), in.sub);
            if (in.setflags) {
                compared(s, in.sub && in.rn != 31 ? get(s, in.rn, false) : Val{}, (uint64_t)in.imm);
                if (in.rd != 31) set(s, in.rd, r, in.sf);
                return;
            }
            set(s, in.rd, r, in.sf, true);
            return;
        }
        case Op::ADD_REG:
        case Op::ADD_EXT: {
            bool ext = in.op == Op::ADD_EXT;
            Val b = operand(s, in, ext);
            Val r = add(get(s, in.rn, ext), b, in.sub);
            if (in.setflags) {
                compared(s, in.sub && b.k == K::CONST && in.rn != 31 ? get(s, in.rn, false) : Val{}, b.v);
                if (in.rd != 31) set(s, in.rd, r, in.sf);
                return;
            }
            set(s, in.rd, r, in.sf, ext);
            return;
        }
        case Op::LOGIC_REG: {
            if ((in.sub >> 1) == 3) s.flag_id = 0;
            if (in.sub == 2 && in.rn == 31 && in.amount == 0)
                set(s, in.rd, get(s, in.rm, false), in.sf); // mov
            else if (in.rd != 31)
                top_reg(s, in.rd);
            return;
        }
        case Op::LOGIC_IMM: {
            if (in.sub == 3) s.flag_id = 0;
            Val a = get(s, in.rn, false), r = top();
            uint64_t m = (uint64_t)in.imm;
            if (in.sub == 0 || in.sub == 3) {
                if (a.k == K::CONST)
                    r = cnst(a.v & m);
                else if ((m & (m + 1)) == 0 && m != ~0ull)
                    r = top(m + 1, a.id ? idmix(1, a.id, m) : 0); // low mask
            } else if (in.sub == 1 && in.rn == 31) {
                r = cnst(m);
            }
            set(s, in.rd, r, in.sf, in.sub != 3);
            return;
        }
        case Op::MOVW: {
            uint64_t v = (uint64_t)in.imm << in.amount;
            if (in.sub == 2)
                set(s, in.rd, cnst(v), in.sf);
            else if (in.sub == 0)
                set(s, in.rd, cnst(~v), in.sf);
            else {
                Val a = get(s, in.rd, false);
                set(s, in.rd, a.k == K::CONST ? cnst((a.v & ~(0xffffull << in.amount)) | v) : top(), in.sf);
            }
            return;
        }
        case Op::BFM: {
            Val a = get(s, in.rn, false), r = top();
            unsigned rr = in.amount, ss = (unsigned)in.imm;
            if (in.sub == 2 && rr == 0 && ss < 63) { // ubfx #0 (uxtb, uxth, and with a low mask)
                uint64_t m = (2ull << ss) - 1;
                r = a.k == K::CONST ? cnst(a.v & m) : top(m + 1, a.id ? idmix(1, a.id, m) : 0);
            } else if (in.sub == 0 && rr == 0 && ss == 31 && in.sf) { // sxtw
                if (a.k == K::CONST)
                    r = cnst((uint64_t)(int64_t)(int32_t)a.v);
                else if (a.k == K::TOP && a.lim && a.lim <= (1ull << 31))
                    r = a;
            }
            set(s, in.rd, r, in.sf);
            return;
        }
        case Op::LDST_IMM:
        case Op::LDST_REG:
        case Op::LDST_PAIR: {
            Val base = get(s, in.rn, true);
            Val index = cnst(0);
            uint64_t off = in.wb == WB_POST || in.op == Op::LDST_REG ? 0 : (uint64_t)in.imm;
            if (in.op == Op::LDST_REG) {
                index = get(s, in.rm, false);
                if (index.k == K::CONST) {
                    unsigned amount = bits(in.w, 12, 12) ? in.size : 0;
                    index = cnst(ext_value(index.v, in.ext) << amount);
                }
            }
            unsigned bytes = 1u << in.size;
            int n = in.op == Op::LDST_PAIR ? 2 : 1;
            for (int i = 0; i < n; i++) {
                unsigned rt = i ? in.ra : in.rd;
                if (in.load && !in.vec)
                    load(s, in, rt, off + i * bytes, base, index);
                else if (!in.load)
                    store(s, in, rt, off + i * bytes, base, in.vec);
            }
            if (in.wb != WB_NONE) set(s, in.rn, add(base, cnst((uint64_t)in.imm), false), true, true);
            return;
        }
        case Op::VLDST_MULT:
        case Op::VLDST_SINGLE:
            if (in.load == 0 && get(s, in.rn, true).k == K::SP) s.slots.clear();
            if (in.wb != WB_NONE) set(s, in.rn, top(), true, true);
            return;
        case Op::BL:
        case Op::BLR:
            // Calls keep x19-x29, the stack pointer and the caller's stack slots.
            for (unsigned i = 0; i <= 18; i++)
                s.r[i] = top();
            s.r[30] = top();
            s.flag_id = 0;
            return;
        case Op::LDR_LIT:
        case Op::LDXR:
        case Op::LDAR:
        case Op::ATOMIC:
        case Op::SWP:
        case Op::MRS:
        case Op::FCVT_INT:
        case Op::FCVT_FIXED:
        case Op::VCOPY:
        case Op::CSEL:
        case Op::DP1:
        case Op::DP2:
        case Op::DP3:
        case Op::EXTR:
        case Op::UNKNOWN:
            if (!(in.op == Op::LDR_LIT && in.vec)) top_reg(s, in.rd);
            return;
        case Op::ADC:
            if (in.setflags) s.flag_id = 0;
            top_reg(s, in.rd);
            return;
        case Op::STXR:
        case Op::STXP:
        case Op::CAS:
            top_reg(s, in.ra);
            return;
        case Op::CASP:
            top_reg(s, in.ra);
            top_reg(s, (in.ra + 1) & 31);
            return;
        case Op::LDXP:
            top_reg(s, in.rd);
            top_reg(s, in.rm);
            return;
        case Op::CCMP:
        case Op::FCMP:
        case Op::FCCMP:
        case Op::MSR:
            s.flag_id = 0;
            return;
        default:
            return; // branches, hints, barriers, stores of other kinds, SIMD&FP registers only
        }
    }

    // ---- blocks ----

    std::vector<size_t> leader_of;   // instruction -> index of its block
    std::vector<size_t> block_begin; // block -> first instruction
    std::vector<uint64_t> refs;      // code addresses named in the image, inside the function

    size_t at(uint64_t a) const { return (size_t)((a - f.begin) / 4); }
    bool inside(uint64_t a) const { return a >= f.begin && a < f.end && !(a & 3) && at(a) < code.size(); }

    void build_blocks(const std::map<size_t, std::vector<uint64_t>> &br_edges) {
        std::vector<bool> lead(code.size() + 1, false);
        lead[0] = true;
        auto mark = [&](uint64_t a) {
            if (inside(a)) lead[at(a)] = true;
        };
        for (uint64_t r : refs)
            mark(r);
        for (size_t i = 0; i < code.size(); i++) {
            const Insn &in = code[i];
            switch (in.op) {
            case Op::B:
            case Op::BCOND:
            case Op::CBZ:
            case Op::TBZ:
                mark(in.target);
                lead[i + 1] = true;
                break;
            case Op::BR:
            case Op::RET:
            case Op::BRK:
                lead[i + 1] = true;
                break;
            default:
                break;
            }
        }
        for (auto &[i, ts] : br_edges)
            for (uint64_t t : ts)
                mark(t);
        block_begin.clear();
        leader_of.assign(code.size(), 0);
        for (size_t i = 0; i < code.size(); i++) {
            if (lead[i]) block_begin.push_back(i);
            leader_of[i] = block_begin.size() - 1;
        }
    }

    size_t block_end(size_t b) const { return b + 1 < block_begin.size() ? block_begin[b + 1] : code.size(); }

    // The value with this id, in every register and stack slot that holds it, is below lim.
    static void bound(State &s, uint32_t id, uint64_t lim) {
        auto b = [&](Val &v) {
            if (v.k == K::TOP && v.id == id && (v.lim == 0 || v.lim > lim)) v.lim = lim;
        };
        for (Val &v : s.r)
            b(v);
        for (auto &[o, slot] : s.slots)
            b(slot.v);
    }

    // The block-entry states, to a fixed point; BR edges as given.
    std::vector<State> solve(const std::map<size_t, std::vector<uint64_t>> &br_edges) {
        std::vector<State> in(block_begin.size());
        if (block_begin.empty()) return in;
        State &e = in[0];
        e.reached = true;
        e.sp.k = K::SP;
        for (unsigned i = 0; i < 30; i++)
            e.r[i].id = idmix(3, f.begin, i);
        e.r[30].k = K::LR;
        std::vector<bool> queued(block_begin.size(), false);
        std::vector<size_t> work{0};
        queued[0] = true;
        size_t steps = 0;
        while (!work.empty() && steps++ < 200000) {
            size_t b = work.back();
            work.pop_back();
            queued[b] = false;
            State s = in[b];
            size_t end = block_end(b);
            for (size_t i = block_begin[b]; i < end; i++)
                transfer(s, code[i]);
            auto edge = [&](uint64_t target, const State &st) {
                if (!inside(target)) return;
                size_t nb = leader_of[at(target)];
                if (block_begin[nb] != at(target)) return;
                if (join_into(in[nb], st, target) && !queued[nb]) queued[nb] = true, work.push_back(nb);
            };
            const Insn &last = code[end - 1];
            uint64_t next = f.begin + 4 * end;
            switch (last.op) {
            case Op::B:
                edge(last.target, s);
                break;
            case Op::BCOND: {
                if (last.cond >= 14) {
                    edge(last.target, s);
                    break;
                }
                // cmp reg, #n then b.hi / b.hs past the table: the path that stays has reg <= n.
                State taken = s, fall = s;
                if (s.flag_id) {
                    uint64_t n = s.flag_imm;
                    if (last.cond == 8)
                        bound(fall, s.flag_id, n + 1); // hi
                    else if (last.cond == 2)
                        bound(fall, s.flag_id, n); // hs
                    else if (last.cond == 9)
                        bound(taken, s.flag_id, n + 1); // ls
                    else if (last.cond == 3)
                        bound(taken, s.flag_id, n); // lo
                }
                edge(last.target, taken);
                edge(next, fall);
                break;
            }
            case Op::CBZ:
            case Op::TBZ:
                edge(last.target, s);
                edge(next, s);
                break;
            case Op::BR: {
                auto it = br_edges.find(end - 1);
                if (it != br_edges.end())
                    for (uint64_t t : it->second)
                        edge(t, s);
                break;
            }
            case Op::RET:
            case Op::BRK:
                break;
            default:
                edge(next, s);
                break;
            }
        }
        return in;
    }

    // The state right before instruction i, replayed from its block's entry.
    State before(const std::vector<State> &in, size_t i) const {
        size_t b = leader_of[i];
        State s = in[b];
        for (size_t k = block_begin[b]; k < i; k++)
            transfer(s, code[k]);
        return s;
    }

    std::vector<uint64_t> targets_of(const Val &v) const {
        std::vector<uint64_t> out;
        if (v.k == K::CONST) {
            if (inside(v.v)) out.push_back(v.v);
            return out;
        }
        if (v.k != K::ENTRY) return out;
        bool bounded = v.count != 0;
        uint64_t count = bounded ? std::min<uint64_t>(v.count, 65536) : 4096;
        for (uint64_t i = 0; i < count; i++) {
            uint64_t a = v.table + (i << v.stride), e = 0;
            if (!loaded_word(a, v.size, &e)) {
                if (!prog.elf->read_bytes(a, &e, v.size)) break;
                if (v.sext) e = (uint64_t)sext_bits(e, 8 * v.size);
            }
            uint64_t t = v.v + (e << v.shift);
            if (inside(t)) out.push_back(t);
            // Without a bound the table ends at the first entry that leads neither into the
            // function nor to its end (where cases that cannot happen point).
            else if (!bounded && t != f.end)
                break;
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
};

} // namespace

std::map<size_t, IndirectJump> resolve_jumps(const Program &prog, const Function &f,
                                             const std::vector<Insn> &code) {
    std::map<size_t, IndirectJump> out;
    std::vector<size_t> brs;
    for (size_t i = 0; i < code.size(); i++)
        if (code[i].op == Op::BR) brs.push_back(i);
    if (brs.empty()) return out;
    Analysis an{prog, f, code, 0, {}, {}, {}};
    for (auto it = prog.code_refs.lower_bound(f.begin); it != prog.code_refs.end() && *it < f.end; ++it)
        if (an.inside(*it)) an.refs.push_back(*it);
    // BR edges start out unknown (a block reached only through a BR is not analysed yet) and
    // become each branch's targets once known; rounds repeat until the targets settle.
    std::map<size_t, std::vector<uint64_t>> edges;
    for (int round = 0; round < 8; round++) {
        an.build_blocks(edges);
        std::vector<State> in = an.solve(edges);
        bool changed = false;
        std::map<size_t, IndirectJump> now;
        for (size_t i : brs) {
            State s = an.before(in, i);
            IndirectJump &j = now[i];
            if (s.reached) {
                Val v = an.get(s, code[i].rn, false);
                j.targets = an.targets_of(v);
                j.tail_call = s.sp.k == K::SP && s.sp.v == 0 && s.r[30].k == K::LR;
                if (v.k == K::CONST && !an.inside(v.v)) j.tail_call = true;
            }
            if (edges[i] != j.targets) edges[i] = j.targets, changed = true;
        }
        if (!changed || round == 7) {
            // Not settled after the last round: keep the targets of both of the last two.
            for (auto &[i, j] : now) {
                if (changed) {
                    j.targets.insert(j.targets.end(), out[i].targets.begin(), out[i].targets.end());
                    std::sort(j.targets.begin(), j.targets.end());
                    j.targets.erase(std::unique(j.targets.begin(), j.targets.end()), j.targets.end());
                }
            }
            return now;
        }
        out = std::move(now);
    }
    return out;
}

} // namespace vt
