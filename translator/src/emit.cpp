// Function framing: one function's body and frame, the dispatch of each instruction to its
// class's emitter, and the generated header and function table.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "emit_internal.h"

namespace vt {

std::string fn_name(uint64_t offset) {
    char b[32];
    snprintf(b, sizeof b, "g_%" PRIx64, offset);
    return b;
}

void Emitter::line(const char *f, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    out += "    ";
    out += buf;
    out += '\n';
}

std::string Emitter::fmt(const char *f, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string Emitter::x(unsigned n) {
    if (n == 31) return "0ull";
    x_read[n] = true;
    return "x" + std::to_string(n);
}
std::string Emitter::xs(unsigned n) {
    if (n == 31) {
        x_read[31] = true;
        return "sp";
    }
    return x(n);
}
void Emitter::set_x(unsigned n, bool sf, const std::string &expr, bool sp31) {
    if (n == 31 && !sp31) {
        return;
    }
    std::string name = n == 31 ? "sp" : "x" + std::to_string(n);
    x_written[n] = x_read[n] = true;
    line("%s = %s(%s);", name.c_str(), sf ? "(uint64_t)" : "(uint32_t)", expr.c_str());
}

void Emitter::unhandled(const char *why) {
    fp_flush();
    std::string text = describe(*cur);
    if (why) text += std::string(" (") + why + ")";
    stats->unhandled.push_back({cur->pc, text});
    std::string esc;
    for (char c : text) {
        if (c == '"' || c == '\\') esc += '\\';
        esc += c;
    }
    line("SPILL_ALL; vmr_unhandled(s, %s, \"%s\");", addr(cur->pc).c_str(), esc.c_str());
}

// ---- one instruction ----

bool Emitter::emit_insn(const Insn &in) {
    cur = &in;
    switch (in.op) {
    case Op::B: case Op::BL: case Op::BCOND: case Op::CBZ: case Op::TBZ: case Op::BLR: case Op::BR: case Op::RET:
    case Op::BRK: case Op::UDF:
        fp_flush();
        break;
    case Op::MSR:  // values computed before an FPCR write take their NaNs and rounding in the old mode
        if (in.imm == 0xda20) fp_flush();
        break;
    default: break;
    }
    if (in.op == Op::UNKNOWN) {
        // The scalable vector extension's encodings (bits 28:25 = 0010) are undefined on a
        // processor without it, which code reaches only where it found the extension (libgcc's
        // unwinder reads the vector length for frames of scalable-vector code): the trap.
        if (bits(in.w, 28, 25) != 2) return false;
        line("SPILL_ALL; VMR_UDF(); /* scalable vector instruction %#x */", in.w);
        stats->traps++;
        return true;
    }
    if (emit_branch(in)) return true;
    if (emit_int(in)) return true;
    if (emit_mem(in)) return true;
    if (emit_fp(in)) return true;
    return emit_simd(in);
}

static bool falls_through(const Insn &in) {
    switch (in.op) {
    case Op::B: case Op::BR: case Op::RET: case Op::BRK: case Op::UDF: return false;
    case Op::BCOND: return in.cond < 14;
    default: return true;
    }
}

std::string Emitter::run() {
    code = decode_function(prog, fn);
    for (const Insn &in : code) {
        if ((in.op == Op::B || in.op == Op::BCOND || in.op == Op::CBZ || in.op == Op::TBZ) && in.target >= fn.begin &&
            in.target < fn.end)
            labels.insert(in.target);
    }
    if (prog.elf && !code.empty()) {
        // Landing pads are listed by the start of their .eh_frame entry, which may lie before
        // this function when discovery split that range.
        const auto &all = prog.elf->landing_pads;
        auto it = all.upper_bound(fn.begin);
        if (it != all.begin()) --it;
        for (; it != all.end() && it->first < fn.end; ++it)
            for (uint64_t p : it->second)
                if (p > fn.begin && p < fn.end && (p & 3) == 0) pads.push_back(p);
        std::sort(pads.begin(), pads.end());
        pads.erase(std::unique(pads.begin(), pads.end()), pads.end());
        for (uint64_t p : pads) labels.insert(p);
    }
    if (!prog.plt_got.count(fn.begin)) jumps = resolve_jumps(prog, fn, code);
    for (auto &[i, j] : jumps)
        for (uint64_t t : j.targets) labels.insert(t);
    if (!jumps.empty()) {
        for (auto it = prog.code_refs.lower_bound(fn.begin); it != prog.code_refs.end() && *it < fn.end; ++it) {
            if (*it & 3) continue;
            labels.insert(*it);
            net_targets.push_back(*it);
        }
    }
    // Body first: it decides which registers the frame needs.
    for (const Insn &in : code) {
        stats->instructions++;
        if (labels.count(in.pc)) {
            fp_flush();
            out += "L_" + fmt("%llx", (unsigned long long)in.pc) + ":;\n";
            flag_kind = FlagKind::NONE;
        }
        size_t mark = out.size();
        FlagKind before = flag_kind;
        pre.clear();
        if (!emit_insn(in)) {
            out.resize(mark);
            flag_kind = before;
            cur = &in;
            unhandled();
        }
        out.insert(mark, pre);
    }
    if (code.empty() || falls_through(code.back())) {
        fp_flush();
        int next = prog.entry(fn.end);
        if (next >= 0 && prog.funcs[next].split)
            line("SPILL; %s%s(s, %s); return;", leave(), fn_name(fn.end).c_str(), addr(fn.end).c_str());
        else line("SPILL_ALL; vmr_fell_off(s, %s);", addr(fn.end).c_str());
    }
    if (uses_net) {
        // The safety net of indirect branches: a target that a code reference names inside the
        // function continues there; any other leaves the function (a tail call).
        fp_flush();
        for (auto &[targets, k] : dispatch) {
            out += fmt("L_sw%d_:;\n", k);
            line("switch (net_t - B) {");
            for (uint64_t t : targets) line("case 0x%llxull: goto L_%llx;", (unsigned long long)t, (unsigned long long)t);
            line("default: goto L_net_;");
            line("}");
        }
        out += "L_net_:;\n";
        line("switch (net_t - B) {");
        for (uint64_t t : net_targets) line("case 0x%llxull: goto L_%llx;", (unsigned long long)t, (unsigned long long)t);
        line("default: { SPILL; %svmr_call_indirect(s, net_t); return; }", leave());
        line("}");
    }

    std::string head, outer;
    auto add = [&](const std::string &s) { head += s; };
    add("/* " + (fn.name.empty() ? std::string("(no symbol)") : fn.name) + " */\n");
    if (fn.hook == "vmr_hook_skip") {
        add("VMR_HIDDEN void " + fn_name(fn.begin) + "(vmr_cpu *s, uint64_t ea) {\n");
        add("    s->x[0] = (uint32_t)vmr_hook_skip(s);\n    return;\n}\n\n");
        return head;
    }
    std::string hook = fn.hook.empty() ? "" : "    " + fn.hook + "(s);\n";
    if (pads.empty()) {
        add("VMR_HIDDEN void " + fn_name(fn.begin) + "(vmr_cpu *s, uint64_t ea) {\n" + hook);
    } else {
        // A function with landing pads: the outer function owns the exception frame record and
        // the host setjmp and calls the body, which loads every guest register from the state
        // at its entry. vmr_eh_resume comes back to the setjmp with the registers in the state
        // and the landing pad in the record, and the body is entered again at that pad. The
        // body has no setjmp of its own, so its locals obey no setjmp rules; it takes the record
        // off the chain itself before a tail call, the outer function after it returns. A split
        // entry, reached by a branch inside its caller's frame, has its landing pads at its
        // entry sp, so its bound lies one above.
        stats->eh_functions++;
        std::string body = fn_name(fn.begin) + "_eh";
        outer = "VMR_HIDDEN void " + fn_name(fn.begin) + "(vmr_cpu *s, uint64_t ea) {\n" + hook +
                "    vmr_eh_frame **top_ = vmr_eh_top();\n    vmr_eh_frame rec_;\n    uint64_t pad_ = 0;\n" +
                fmt("    rec_.next = *top_; rec_.first = 0x%llxull; rec_.end = 0x%llxull; rec_.sp_bound = s->sp%s;\n",
                    (unsigned long long)fn.begin, (unsigned long long)fn.end, fn.split ? " + 1" : "") +
                "    rec_.landing = 0;\n    *top_ = &rec_;\n"
                "    if (setjmp(rec_.jb)) pad_ = ((volatile vmr_eh_frame *)&rec_)->landing;\n"
                "    " + body + "(s, ea, top_, rec_.next, pad_);\n    *top_ = rec_.next;\n}\n\n";
        add("static __attribute__((noinline)) void " + body +
            "(vmr_cpu *s, uint64_t ea, vmr_eh_frame **eh_top_, vmr_eh_frame *eh_next_, uint64_t pad_) {\n");
        add("    (void)eh_top_; (void)eh_next_;\n");
    }
    add("    const uint64_t B = vmr_image_base;\n    (void)ea; (void)B;\n");
    // What crosses a call in the state: a callee reads its arguments (x0-x8, v0-v7), sp, and the
    // link register, and leaves results in x0-x7 and v0-v7. The callee-saved registers (x19-x29,
    // v8-v15) are written back too, before every call and, in a function that calls, at every
    // return, wherever this function changed them (a leaf never wrote them to the state, which
    // still holds their values from its entry): the state then holds every guest register that
    // lives across a call, so a
    // callee's prologue saves the true values on the guest stack and an unwinder reading that
    // stack (or the state) finds the caller's frames exact. They need no reload after a call,
    // since the callee preserves them. The setjmp point and the fatal paths write everything,
    // since the runtime reads all guest registers there.
    std::string spill, spill_all, spill_ret, reload, reload_all;
    auto arg_x = [](unsigned i) { return i <= 8 || i >= 16; };
    auto callee_saved = [](unsigned i) { return i >= 19 && i <= 29; };
    for (unsigned i = 0; i <= 31; i++) {
        if (!x_read[i] && !x_written[i]) continue;
        std::string name = i == 31 ? "sp" : "x" + std::to_string(i);
        std::string slot = i == 31 ? "s->sp" : "s->x[" + std::to_string(i) + "]";
        add("    uint64_t " + name + " = " + slot + ";\n");
        if (x_written[i]) {
            spill_all += slot + " = " + name + "; ";
            if (arg_x(i)) spill += slot + " = " + name + "; ";
            if (i <= 8 || i == 31 || (calls && callee_saved(i))) spill_ret += slot + " = " + name + "; ";
        }
        reload_all += name + " = " + slot + "; ";
        if (i <= 7) reload += name + " = " + slot + "; ";
    }
    for (unsigned i = 0; i < 32; i++) {
        if (!v_used[i]) continue;
        std::string name = "v" + std::to_string(i), slot = "s->v[" + std::to_string(i) + "]";
        add("    vmr_v128 " + name + " = " + slot + ";\n");
        if (v_written[i]) {
            spill_all += slot + " = " + name + "; ";
            if (i < 16) spill += slot + " = " + name + "; ";
            if (i < 8 || (calls && i < 16)) spill_ret += slot + " = " + name + "; ";
        }
        reload_all += name + " = " + slot + "; ";
        if (i < 8) reload += name + " = " + slot + "; ";
    }
    if (excl_pair) add("    uint64_t excl_hi = 0;\n");
    if (uses_net) add("    uint64_t net_t = 0;\n");
    if (uses_flags) add("    uint32_t N_ = 0, Z_ = 0, C_ = 0, V_ = 0; uint64_t fa = 0, fb = 0; double fda = 0, fdb = 0;\n"
                        "    (void)fa; (void)fb; (void)fda; (void)fdb;\n");
    add("#define SPILL do { " + spill + "} while (0)\n");
    add("#define SPILL_RET do { " + spill_ret + "} while (0)\n");
    add("#define SPILL_ALL do { " + spill_all + "} while (0)\n");
    add("#define RELOAD do { " + reload + "} while (0)\n");
    add("#define RELOAD_ALL do { " + reload_all + "} while (0)\n");
    if (!pads.empty()) {
        add("    switch (pad_) {\n    case 0: break;\n");
        for (uint64_t p : pads)
            add(fmt("    case 0x%llxull: goto L_%llx;\n", (unsigned long long)p, (unsigned long long)p));
        add("    default: SPILL_ALL; vmr_unhandled(s, B + pad_, \"resume at a landing pad the call-site tables do not "
            "name\");\n    }\n");
    }
    return head + out + "#undef SPILL\n#undef SPILL_RET\n#undef SPILL_ALL\n#undef RELOAD\n#undef RELOAD_ALL\n}\n\n" +
           outer;
}

std::string emit_function(const Program &prog, const Function &f, EmitStats *stats) {
    Emitter e(prog, f, stats);
    return e.run();
}

std::string emit_snippet(const std::vector<uint32_t> &words, EmitStats *stats, const std::set<uint64_t> &code_refs) {
    Elf elf;
    elf.image.resize(words.size() * 4 + 4);
    memcpy(elf.image.data(), words.data(), words.size() * 4);
    elf.exec.push_back({0, words.size() * 4});
    Program prog;
    prog.elf = &elf;
    prog.code_refs = code_refs;
    Function f;
    f.begin = 0;
    f.end = words.size() * 4;
    prog.funcs.push_back(f);
    std::string body = emit_function(prog, f, stats);
    return emit_header(prog) + "uint64_t vmr_image_base;\n__thread int vmr_fpcr_dn;\n" + emit_declarations(prog, body) +
           body;
}

std::string emit_header(const Program &) {
    extern const char kPrelude[];
    std::string h = "/* Generated by vmr-translate. Do not edit. */\n#ifndef VMR_MODULE_H\n#define VMR_MODULE_H\n";
    h += kPrelude;
    h += kPreludeFast;
    h += "#endif\n";
    return h;
}

static std::string declaration(uint64_t offset) {
    return "VMR_HIDDEN void " + fn_name(offset) + "(vmr_cpu *s, uint64_t ea);\n";
}

// Every file declares only the functions its code names: a header with all of them (about 2 bytes
// per guest instruction) would be read again by every file of a large library.
std::string emit_declarations(const Program &prog, const std::string &code) {
    auto ident = [](char c) { return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto hex = [](char c, unsigned *v) {
        if (c >= '0' && c <= '9') *v = c - '0';
        else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
        else return false;
        return true;
    };
    std::set<uint64_t> used;
    const char *p = code.data(), *end = p + code.size();
    for (const char *q = p; q + 2 < end; q++) {
        if (q[0] != 'g' || q[1] != '_' || (q > p && ident(q[-1]))) continue;
        const char *d = q + 2;
        uint64_t offset = 0;
        unsigned v;
        int digits = 0;
        while (d < end && digits < 16 && hex(*d, &v)) {
            offset = offset << 4 | v;
            d++;
            digits++;
        }
        if (digits == 0 || (d < end && ident(*d))) continue;
        if (prog.entry(offset) >= 0) used.insert(offset);
        q = d - 1;
    }
    std::string out;
    for (uint64_t offset : used) out += declaration(offset);
    return out;
}

std::string emit_part(const Program &prog, const std::string &code, size_t instructions) {
    return "/* Generated by vmr-translate. Do not edit. " + std::to_string(instructions) +
           " guest instructions. */\n#include \"vmr_module.h\"\n\n" + emit_declarations(prog, code) + "\n" + code;
}

std::string emit_table(const Program &prog) {
    std::string t = "/* Generated by vmr-translate. Do not edit. */\n#include \"vmr_module.h\"\n\n";
    for (const Function &f : prog.funcs) t += declaration(f.begin);
    t += "\nuint64_t vmr_image_base VMR_HIDDEN;\n__thread int vmr_fpcr_dn VMR_HIDDEN;\n";
    t += "__attribute__((visibility(\"default\"))) void vmr_set_image_base(uint64_t base) { vmr_image_base = base; }\n";
    char buf[64];
    snprintf(buf, sizeof buf, "%zu", prog.funcs.size());
    t += std::string("__attribute__((visibility(\"default\"))) const uint32_t vmr_function_count = ") + buf + ";\n";
    t += "__attribute__((visibility(\"default\"))) const vmr_fn_row vmr_function_table[] = {\n";
    for (const Function &f : prog.funcs) {
        snprintf(buf, sizeof buf, "0x%llxull", (unsigned long long)f.begin);
        t += std::string("    {") + buf + ", " + fn_name(f.begin) + "},\n";
    }
    if (prog.funcs.empty()) t += "    {0, 0},\n";
    t += "};\n";
    return t;
}

}  // namespace vt
