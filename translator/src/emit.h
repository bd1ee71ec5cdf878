// The C emitter: turns the functions of a Program into C text for the host compiler.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "discover.h"

namespace vt {

struct Unhandled {
    uint64_t pc;
    std::string text;
};

struct EmitStats {
    size_t instructions = 0;
    size_t jump_tables = 0;
    size_t traps = 0;  // undefined instructions, translated as the host's illegal-instruction trap
    size_t eh_functions = 0;  // functions with landing pads, each keeping an exception frame record
    size_t eh_resumes = 0;    // unwinders' jumps to a landing pad, translated as vmr_eh_resume
    // Indirect branches inside functions whose targets the analysis did not find: the safety
    // net (any code reference inside the function, else out through vmr_call_indirect).
    std::vector<uint64_t> net_branches;
    std::vector<Unhandled> unhandled;
};

// The C function name of the translated function at an image offset.
std::string fn_name(uint64_t offset);

// Emits one function's definition.
std::string emit_function(const Program &prog, const Function &f, EmitStats *stats);

// Emits a function made of the given instruction words placed at image offset 0, as a
// stand-alone C text (header included); for tests of single instructions. code_refs are the
// offsets that relocations or address-forming pairs would name.
std::string emit_snippet(const std::vector<uint32_t> &words, EmitStats *stats,
                         const std::set<uint64_t> &code_refs = {});

// The helpers every generated file shares (vmr_module.h).
std::string emit_header(const Program &prog);
// Declarations of the translated functions that the C text names.
std::string emit_declarations(const Program &prog, const std::string &code);
// One part file of the given number of guest instructions: the shared header, the declarations
// its functions need, then the functions.
std::string emit_part(const Program &prog, const std::string &code, size_t instructions);
// The function table, the function count and vmr_set_image_base.
std::string emit_table(const Program &prog);

}  // namespace vt
