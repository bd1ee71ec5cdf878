// Floating-point values of a block held in C temporaries, with NaN tests deferred to the
// points where a value is observed. A value's exact recomputation names only its operands, so
// the rare NaN path replays the chain that produced it, starting from values known exact.
#include <algorithm>

#include "emit_internal.h"

namespace vt {

namespace {

// A chain longer than this gets a test of its own, which keeps each replay short.
const size_t kMaxChain = 32;

std::string nan_test(const std::string &type, const std::string &name) {
    if (type == "vmr_f64x2") return "VMR_NANS_D2(" + name + ")";
    if (type == "vmr_f32x4") return "VMR_NANS_F4(" + name + ")";
    return name + " != " + name;
}

// Either of two values of one type has a NaN lane.
std::string nan_test2(const std::string &type, const std::string &a, const std::string &b) {
    if (type == "vmr_f64x2") return "VMR_NANS2_D2(" + a + ", " + b + ")";
    if (type == "vmr_f32x4") return "VMR_NANS2_F4(" + a + ", " + b + ")";
    return "__builtin_isunordered(" + a + ", " + b + ")";
}

std::string make_reg(const std::string &type, const std::string &name) {
    if (type == "double") return "vmr_vd(" + name + ")";
    if (type == "float") return "vmr_vf(" + name + ")";
    return "vmr_vq((vmr_u64x2)" + name + ")";
}

std::string capture(const std::string &type, const std::string &reg) {
    if (type == "double") return reg + ".f64[0]";
    if (type == "float") return reg + ".f32[0]";
    if (type == "vmr_f64x2") return "VMR_D2(" + reg + ")";
    return "VMR_F4(" + reg + ")";
}

std::string with_operands(std::string e, const std::vector<std::string> &ops) {
    for (size_t i = 0; i < ops.size(); i++) {
        std::string key = "$" + std::to_string(i);
        size_t p = 0;
        while ((p = e.find(key, p)) != std::string::npos) {
            e.replace(p, key.size(), ops[i]);
            p += ops[i].size();
        }
    }
    return e;
}

}  // namespace

std::string Emitter::vname(unsigned n, bool write) {
    v_used[n] = true;
    if (write) v_written[n] = true;
    return "v" + std::to_string(n);
}

// The unchecked values value k is computed from, k included, oldest first.
static std::vector<int> chain(const std::vector<Emitter::FpVal> &fpv, int k) {
    std::vector<int> out, stack{k};
    while (!stack.empty()) {
        int j = stack.back();
        stack.pop_back();
        if (fpv[j].checked || std::find(out.begin(), out.end(), j) != out.end()) continue;
        out.push_back(j);
        for (int d : fpv[j].deps) stack.push_back(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

int Emitter::fp_def(const std::string &type, const std::string &fast, const std::string &exact, std::vector<int> deps,
                    bool checked) {
    std::vector<std::string> ops;
    for (int d : deps) ops.push_back(fp_name(d));
    int k = (int)fpv.size();
    fpv.push_back({type, exact, deps, checked});
    line("%s %s = %s;", type.c_str(), fp_name(k).c_str(), with_operands(fast, ops).c_str());
    if (!checked && chain(fpv, k).size() > kMaxChain) fp_check(k, out);
    return k;
}

int Emitter::fp_decl(const std::string &type) {
    int k = (int)fpv.size();
    fpv.push_back({type, "", {}, true});
    pre += "    " + type + " " + fp_name(k) + ";\n";
    return k;
}

// Registers the next instructions of the block store as floating-point scalars or vectors.
static std::vector<unsigned> stored_later(const Emitter &e) {
    std::vector<unsigned> regs;
    if (!e.cur || e.code.empty()) return regs;
    const Insn *end = std::min(e.code.data() + e.code.size(), e.cur + 64);
    for (const Insn *in = e.cur + 1; in < end; in++) {
        if (e.labels.count(in->pc)) break;
        switch (in->op) {
        case Op::B: case Op::BL: case Op::BCOND: case Op::CBZ: case Op::TBZ: case Op::BLR: case Op::BR: case Op::RET:
            return regs;
        case Op::LDST_IMM: case Op::LDST_REG: case Op::LDST_PAIR:
            if (in->vec && !in->load) {
                regs.push_back(in->rd);
                if (in->op == Op::LDST_PAIR) regs.push_back(in->ra);
            }
            break;
        default: break;
        }
    }
    return regs;
}

void Emitter::fp_check(int k, std::string &dst, int partner) {
    if (fpv[k].checked) return;
    const std::string &type = fpv[k].type;
    // One unordered comparison tests two values for NaN at the price of one, so a second value
    // still to be tested goes along: preferably one the block stores later, else the newest.
    if (partner < 0 || partner == k || fpv[partner].checked || fpv[partner].type != type) {
        partner = -1;
        std::vector<unsigned> later = stored_later(*this);
        bool best_later = false;
        for (unsigned n = 0; n < 32; n++) {
            int j = fp_bound[n];
            if (j < 0 || j == k || fpv[j].checked || fpv[j].type != type) continue;
            bool is_later = std::find(later.begin(), later.end(), n) != later.end();
            if (partner < 0 || (is_later && !best_later) || (is_later == best_later && j > partner)) {
                partner = j;
                best_later = is_later;
            }
        }
    }
    auto replay = [&](int v) {
        std::vector<int> c = chain(fpv, v);
        std::string s;
        for (int j : c) {
            std::vector<std::string> ops;
            for (int d : fpv[j].deps) ops.push_back((fpv[d].checked ? "f" : "e") + std::to_string(d));
            s += fpv[j].type + " e" + std::to_string(j) + " = " + with_operands(fpv[j].exact, ops) + "; ";
        }
        fpv[v].checked = true;
        return s + fp_name(v) + " = e" + std::to_string(v) + "; ";
    };
    std::string a = fp_name(k);
    if (partner < 0) {
        dst += "    if (VMR_UNLIKELY(" + nan_test(type, a) + ")) { " + replay(k) + "}\n";
        return;
    }
    std::string b = fp_name(partner);
    std::string s = "    if (VMR_UNLIKELY(" + nan_test2(type, a, b) + ")) {\n";
    s += "        if (" + nan_test(type, a) + ") { " + replay(k) + "}\n";
    s += "        if (" + nan_test(type, b) + ") { " + replay(partner) + "}\n    }\n";
    dst += s;
}

void Emitter::fp_sync(unsigned n, std::string &dst) {
    int k = fp_bound[n];
    if (k < 0 || !fp_dirty[n]) return;
    fp_check(k, dst);
    dst += "    " + vname(n, true) + " = " + make_reg(fpv[k].type, fp_name(k)) + ";\n";
    fp_dirty[n] = false;
}

void Emitter::fp_flush() {
    for (unsigned n = 0; n < 32; n++) {
        fp_sync(n, out);
        fp_bound[n] = -1;
    }
}

int Emitter::fp_get(unsigned n, const std::string &type) {
    int k = fp_bound[n];
    if (k >= 0 && fpv[k].type == type) return k;
    if (k >= 0) {
        fp_sync(n, out);
        fp_bound[n] = -1;
    }
    k = fp_def(type, capture(type, vname(n, false)), "", {}, true);
    fp_bound[n] = k;
    fp_dirty[n] = false;
    return k;
}

void Emitter::fp_bind(unsigned rd, int k) {
    vname(rd, true);
    fp_bound[rd] = k;
    fp_dirty[rd] = true;
}

std::string Emitter::v(unsigned n) {
    fp_sync(n, pre);
    return vname(n, false);
}

std::string Emitter::vdef(unsigned n) {
    fp_bound[n] = -1;
    return vname(n, true);
}

std::string Emitter::vw(unsigned n) {
    fp_sync(n, pre);
    fp_bound[n] = -1;
    return vname(n, true);
}

}  // namespace vt
