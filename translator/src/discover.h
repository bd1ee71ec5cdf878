// Function discovery and the program model the emitter works from.
#pragma once

#include <cstdint>
#include <map>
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

// Resolves the switch table that feeds the indirect branch at index br; returns the target
// offsets inside the function (possibly empty when the idiom is not recognised).
std::vector<uint64_t> resolve_jump_table(const Program &prog, const Function &f, const std::vector<Insn> &code,
                                         size_t br);

}  // namespace vt
