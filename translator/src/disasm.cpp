#include <cstdio>

#include "a64.h"

namespace vt {

std::string mnemonic(const Insn &in) { return op_name(in.op); }

std::string describe(const Insn &in) {
    char b[96];
    snprintf(b, sizeof b, "%s %08x", mnemonic(in).c_str(), in.w);
    return b;
}

}  // namespace vt
