// Function discovery and the program model the emitter works from.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "a64.h"
#include "elf.h"

namespace vt {

struct Function {
    uint64_t begin = 0, end = 0;  // image offsets, end exclusive
    std::string name;             // symbol name, or empty
    std::string hook;             // runtime hook called at entry, or empty
    bool split = false;           // entry found only as a branch target from another function
};

struct Program {
    const Elf *elf = nullptr;
    std::vector<Function> funcs;                   // sorted by begin, unique
    std::map<uint64_t, uint64_t> plt_got;          // PLT stub -> its GOT slot
    std::map<uint64_t, std::string> plt_name;      // PLT stub -> imported symbol name
    std::map<uint64_t, uint64_t> plt_local;        // PLT stub -> the function this library defines for it
    std::map<uint64_t, std::string> names;         // any known symbol at an address
    std::map<uint64_t, uint64_t> loaded;           // 8-byte word -> the value a relocation writes there
    std::set<uint64_t> code_refs;                  // code addresses named by relocations or address-forming pairs

    // Index of the function starting exactly at a, or -1.
    int entry(uint64_t a) const;
    // Where a direct branch to a really lands: a PLT stub of a symbol this library defines
    // itself goes straight to that function.
    uint64_t through_plt(uint64_t a) const {
        auto it = plt_local.find(a);
        return it != plt_local.end() && entry(it->second) >= 0 ? it->second : a;
    }
    // Index of the function containing a, or -1.
    int containing(uint64_t a) const;
};

struct DiscoverStats {
    size_t from_symbols = 0, from_fde = 0, from_calls = 0, from_refs = 0, from_plt = 0, split = 0;
};

void discover(const Elf &elf, Program *prog, DiscoverStats *stats);

// Decodes the instructions of one function.
std::vector<Insn> decode_function(const Program &prog, const Function &f);

// What the analysis of a function's indirect branches found for one BR.
struct IndirectJump {
    std::vector<uint64_t> targets;  // targets inside the function (switch and label tables)
    bool tail_call = false;         // the frame is gone and x30 holds the caller's return address
};

// The indirect branches of a function by instruction index (every BR of code, decoded from f).
std::map<size_t, IndirectJump> resolve_jumps(const Program &prog, const Function &f, const std::vector<Insn> &code);

}  // namespace vt
