// A checked reader of AArch64 ELF64 shared objects: the file image laid out by virtual
// address, symbols, relocations, dynamic tags and the .eh_frame function ranges.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vt {

struct Segment {
    uint64_t vaddr, memsz, offset, filesz;
    uint32_t flags;  // PF_X = 1, PF_W = 2, PF_R = 4
};

struct Section {
    std::string name;
    uint32_t type;
    uint64_t flags, addr, offset, size, link, entsize;
};

struct Symbol {
    std::string name;
    uint64_t value, size;
    uint8_t type;   // STT_FUNC = 2, ...
    bool defined;
    bool dynamic;
};

struct Reloc {
    uint64_t offset;
    uint32_t type;
    uint32_t sym;   // index into dynsyms
    int64_t addend;
};

struct Range {
    uint64_t begin, end;
};

struct Elf {
    std::vector<uint8_t> file;
    std::vector<uint8_t> image;   // bytes laid out by vaddr, zeros where no file bytes
    std::vector<Segment> segments;
    std::vector<Section> sections;
    std::vector<Symbol> dynsyms;  // dynamic symbol table in index order
    std::vector<Symbol> symbols;  // static symbol table, when present
    std::vector<Reloc> relocs;    // DT_RELA followed by DT_JMPREL
    std::vector<Range> fdes;      // function ranges from .eh_frame
    // Landing pads (image offsets, ascending) of the functions whose .eh_frame entry names a
    // call-site table in .gcc_except_table, by the function's start.
    std::map<uint64_t, std::vector<uint64_t>> landing_pads;
    std::vector<Range> exec;      // executable address ranges (sections when present)
    uint64_t init_array = 0, init_size = 0, fini_array = 0, fini_size = 0;
    uint64_t jmprel = 0, jmprel_size = 0;

    bool in_exec(uint64_t a) const;
    bool read32(uint64_t vaddr, uint32_t *out) const;
    bool read64(uint64_t vaddr, uint64_t *out) const;
    bool read_bytes(uint64_t vaddr, void *out, size_t n) const;
    const Section *section(const char *name) const;
};

// Loads and checks the file; on failure returns false with a one-line reason in *error.
bool elf_load(const std::string &path, Elf *elf, std::string *error);

}  // namespace vt
