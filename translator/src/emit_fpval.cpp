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

void Emitter::fp_check(int k, std::string &dst) {
    if (fpv[k].checked) return;
    std::vector<int> c = chain(fpv, k);
    std::string s = "    if (VMR_UNLIKELY(" + nan_test(fpv[k].type, fp_name(k)) + ")) { ";
    for (int j : c) {
        std::vector<std::string> ops;
        for (int d : fpv[j].deps) ops.push_back((fpv[d].checked ? "f" : "e") + std::to_string(d));
        s += fpv[j].type + " e" + std::to_string(j) + " = " + with_operands(fpv[j].exact, ops) + "; ";
    }
    s += fp_name(k) + " = e" + std::to_string(k) + "; }\n";
    dst += s;
    fpv[k].checked = true;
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
