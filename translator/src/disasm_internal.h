// Shared by the disassembler's files, one per instruction class: the text being built, operand
// formatters and the tables more than one class reads.
#pragma once

#include <cstdarg>
#include <string>

#include "a64.h"

namespace vt::dis {

extern const char *const kCond[16];
extern const char *const kExtend[8];
extern const char kFpReg[5];

struct Text {
    std::string s;
    int ops = 0;
    void mn(const std::string &m) { s = m; }
    void op(const std::string &o) {
        s += ops++ ? ", " : " ";
        s += o;
    }
};

std::string f(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// General register: 31 is the zero register, or sp when sp31.
std::string gr(unsigned n, bool x64, bool sp31 = false);
std::string fr(unsigned n, unsigned size);
std::string vr(unsigned n, const char *arr);
std::string el(unsigned n, unsigned size, unsigned idx);
std::string imm(int64_t v);
std::string hex(uint64_t v);
std::string fpimm(uint64_t dbits);

// Each class writes the text of an instruction of its operations into t; false when the
// fields are an unallocated combination (printed as .inst).
bool dis_int(Text &t, const Insn &in);    // disasm_int.cpp
bool dis_branch(Text &t, const Insn &in); // disasm_branch.cpp: branches, hints, barriers, system
bool dis_mem(Text &t, const Insn &in);    // disasm_mem.cpp
bool dis_fp(Text &t, const Insn &in);     // disasm_fp.cpp: scalar floating point
bool dis_simd(Text &t, const Insn &in);   // disasm_simd.cpp: Advanced SIMD

} // namespace vt::dis
