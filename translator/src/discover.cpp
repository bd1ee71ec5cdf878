/*
 * Finds function entry points in an executable ELF image and turns them into a sorted list of
 * functions with extents. Entries come from symbols, FDE ranges, PLT stubs that match a fixed
 * four-instruction pattern, code addresses held in relocations and init/fini arrays, BL targets,
 * and ADRP+ADD or ADR address forming; sized symbols and FDEs also record known ends. build() then
 * ends each function at its code range's end, the next entry or its known end, whichever comes
 * first. Branches that leave a function for other code add split entries and trigger a rebuild,
 * for up to eight rounds. entry and containing binary-search the resulting sorted funcs.
 */
#include "discover.h"

#include <algorithm>
#include <set>

namespace vt {

int Program::entry(uint64_t a) const {
    // Finds the first function whose begin is not below a; it counts only if it begins exactly at
    // a, so an address inside a function gives -1.
    auto it = std::lower_bound(funcs.begin(), funcs.end(), a, [](const Function &f, uint64_t v) { return f.begin < v; });
    return (it != funcs.end() && it->begin == a) ? (int)(it - funcs.begin()) : -1;
}

int Program::containing(uint64_t a) const {
    // upper_bound finds the first function beginning after a, so the one before it is the last
    // beginning at or below a, and a belongs to it only if it lies below that function's end.
    // Example: with funcs 0x100-0x140 and 0x200-0x220, a=0x150 lands on the first function, which
    // ends at 0x140, so the result is -1.
    auto it = std::upper_bound(funcs.begin(), funcs.end(), a, [](uint64_t v, const Function &f) { return v < f.begin; });
    if (it == funcs.begin()) return -1;
    --it;
    return a < it->end ? (int)(it - funcs.begin()) : -1;
}

std::vector<Insn> decode_function(const Program &prog, const Function &f) {
    std::vector<Insn> code;
    // Decodes one 4-byte word per address, and a trailing partial word below end is skipped; a
    // failed read leaves w at zero, which is still decoded.
    for (uint64_t a = f.begin; a + 4 <= f.end; a += 4) {
        uint32_t w = 0;
        prog.elf->read32(a, &w);
        code.push_back(decode(w, a));
    }
    return code;
}

namespace {

constexpr uint32_t R_ABS64 = 257, R_GLOB_DAT = 1025, R_JUMP_SLOT = 1026, R_RELATIVE = 1027;

// A known extent [begin, end) of a function from a sized symbol or an FDE.
struct Known {
    uint64_t begin, end;
};

bool inside_known(const std::vector<Known> &known, uint64_t a) {
    auto it = std::upper_bound(known.begin(), known.end(), a, [](uint64_t v, const Known &k) { return v < k.begin; });
    // Ranges may nest or overlap (aliases); check a few candidates below a.
    for (int i = 0; i < 4 && it != known.begin(); i++) {
        --it;
        // The bounds are strict, so an address equal to a range start is not inside, and a
        // reference to a function start can still become an entry.
        if (a > it->begin && a < it->end) return true;
    }
    return false;
}

// lld's PLT stub: adrp x16, page; ldr x17, [x16, #lo]; add x16, x16, #lo; br x17.
bool plt_stub(const Elf &elf, uint64_t a, uint64_t *got) {
    uint32_t w[4];
    for (int i = 0; i < 4; i++)
        if (!elf.read32(a + 4 * i, &w[i])) return false;
    Insn adrp = decode(w[0], a), ldr = decode(w[1], a + 4);
    if (adrp.op != Op::ADRP || adrp.rd != 16) return false;
    // The second word must be a 64-bit load into x17 from x16 with no writeback.
    if (ldr.op != Op::LDST_IMM || ldr.rd != 17 || ldr.rn != 16 || ldr.size != 3 || !ldr.load || ldr.wb != WB_NONE)
        return false;
    if (w[3] != 0xd61f0220) return false;  // br x17
    *got = adrp.target + ldr.imm;
    return true;
}

}  // namespace

void discover(const Elf &elf, Program *prog, DiscoverStats *stats) {
    prog->elf = &elf;
    std::set<uint64_t> entries, split;
    std::map<uint64_t, uint64_t> known_end;
    std::vector<Known> known;
    // Every extent goes into known for inside_known, while known_end keeps the largest end seen
    // for each begin, so the longest alias bounds the function.
    auto add_known = [&](uint64_t b, uint64_t e) {
        known.push_back({b, e});
        auto it = known_end.find(b);
        if (it == known_end.end() || it->second < e) known_end[b] = e;
    };
    for (const auto *list : {&elf.dynsyms, &elf.symbols}) {
        for (const Symbol &s : *list) {
            if (!s.defined || !elf.in_exec(s.value)) continue;
            // dynsyms are scanned first, so their names win over static symbol names at the same
            // address.
            if (!s.name.empty() && !prog->names.count(s.value)) prog->names[s.value] = s.name;
            if (s.type != 2) continue;
            if (entries.insert(s.value).second) stats->from_symbols++;
            if (s.size) add_known(s.value, s.value + s.size);
        }
    }
    for (const Range &r : elf.fdes) {
        if (!elf.in_exec(r.begin)) continue;
        if (entries.insert(r.begin).second) stats->from_fde++;
        add_known(r.begin, r.end);
    }
    std::sort(known.begin(), known.end(), [](const Known &a, const Known &b) { return a.begin < b.begin; });

    // PLT stubs: every stub that matches the lld pattern and whose slot is a jump slot.
    std::map<uint64_t, std::string> slot_name;
    std::map<uint64_t, uint64_t> slot_local;
    for (const Reloc &r : elf.relocs) {
        if (r.type != R_JUMP_SLOT || r.sym >= elf.dynsyms.size()) continue;
        const Symbol &s = elf.dynsyms[r.sym];
        slot_name[r.offset] = s.name;
        if (s.defined && s.type == 2 && elf.in_exec(s.value)) slot_local[r.offset] = s.value;
    }
    for (const Range &x : elf.exec) {
        const Section *plt = elf.section(".plt");
        // When a .plt section exists, only a code range that starts inside it is scanned;
        // otherwise every code range is.
        if (plt && !(x.begin >= plt->addr && x.begin < plt->addr + plt->size)) continue;
        for (uint64_t a = x.begin; a + 16 <= x.end; a += 4) {
            uint64_t got;
            if (!plt_stub(elf, a, &got) || !slot_name.count(got)) continue;
            prog->plt_got[a] = got;
            prog->plt_name[a] = slot_name[got];
            if (slot_local.count(got)) prog->plt_local[a] = slot_local[got];
            if (entries.insert(a).second) stats->from_plt++;
            add_known(a, a + 16);
            // Skips the rest of the matched 16-byte stub, so together with the loop's +4 the next
            // candidate is the following stub.
            a += 12;
        }
    }

    // Code addresses held in data: constructor arrays and relative relocations.
    // Every such address is also a place code may jump to (label tables of computed goto).
    auto weak = [&](uint64_t a) {
        // Only 4-aligned code addresses count. Each one is kept in code_refs, but it becomes an
        // entry only when it does not fall strictly inside a known extent.
        if (!elf.in_exec(a) || (a & 3)) return;
        prog->code_refs.insert(a);
        if (inside_known(known, a)) return;
        if (entries.insert(a).second) stats->from_refs++;
    };
    for (const Reloc &r : elf.relocs) {
        if (r.type == R_RELATIVE) {
            // loaded records the value each relocated data word will hold after loading.
            prog->loaded[r.offset] = (uint64_t)r.addend;
            weak((uint64_t)r.addend);
        } else if ((r.type == R_ABS64 || r.type == R_GLOB_DAT) && r.sym < elf.dynsyms.size()) {
            const Symbol &s = elf.dynsyms[r.sym];
            if (!s.defined) continue;
            prog->loaded[r.offset] = s.value + r.addend;
            weak(s.value + r.addend);
        }
    }
    for (int t = 0; t < 2; t++) {
        // t=0 reads the init array and t=1 the fini array. Sizes are in bytes with eight per
        // pointer, and zero pointers are skipped.
        uint64_t at = t ? elf.fini_array : elf.init_array, n = (t ? elf.fini_size : elf.init_size) / 8;
        for (uint64_t i = 0; i < n; i++) {
            uint64_t v = 0;
            if (elf.read64(at + 8 * i, &v) && v) weak(v);
        }
    }
    // Direct calls and address-forming pairs in the code.
    for (const Range &x : elf.exec) {
        uint64_t page_reg[32];
        bool page_ok[32] = {};
        for (uint64_t a = x.begin; a + 4 <= x.end; a += 4) {
            uint32_t w;
            elf.read32(a, &w);
            Insn in = decode(w, a);
            if (in.op == Op::BL && elf.in_exec(in.target)) {
                if (entries.insert(in.target).second) stats->from_calls++;
            } else if (in.op == Op::ADRP) {
                // Remembers the page that ADRP put in rd; continue skips the reset below, so the
                // very next instruction can use it.
                page_reg[in.rd] = in.target;
                page_ok[in.rd] = true;
                continue;
            } else if (in.op == Op::ADD_IMM && !in.sub && !in.setflags && in.sf && page_ok[in.rn]) {
                // An ADD is paired only when it directly follows the ADRP of its base register.
                // For example, page 0x41000 plus imm 0x230 gives 0x41230.
                weak(page_reg[in.rn] + in.imm);
            } else if (in.op == Op::ADR) {
                weak(in.target);
            }
            // Any other instruction forgets every page, so an ADRP and its ADD must be adjacent.
            for (bool &b : page_ok) b = false;
        }
    }

    auto build = [&]() {
        prog->funcs.clear();
        std::vector<uint64_t> list(entries.begin(), entries.end());
        for (size_t i = 0; i < list.size(); i++) {
            Function f;
            f.begin = list[i];
            uint64_t limit = 0;
            for (const Range &x : elf.exec)
                if (f.begin >= x.begin && f.begin < x.end) limit = x.end;
            f.end = limit;
            // A function ends at the earliest of its code range's end, the next entry and its
            // known end.
            if (i + 1 < list.size() && list[i + 1] < f.end) f.end = list[i + 1];
            auto k = known_end.find(f.begin);
            if (k != known_end.end() && k->second < f.end) f.end = k->second;
            auto n = prog->names.find(f.begin);
            if (n != prog->names.end()) f.name = n->second;
            // split marks entries that first appeared as targets of branches from other functions.
            f.split = split.count(f.begin) != 0;
            prog->funcs.push_back(f);
        }
    };
    build();
    // A branch that leaves its function for the middle of another code range starts a function
    // there (cold parts, shared tails); repeat until nothing new appears.
    for (int round = 0; round < 8; round++) {
        size_t before = entries.size();
        for (const Function &f : prog->funcs) {
            for (uint64_t a = f.begin; a + 4 <= f.end; a += 4) {
                uint32_t w;
                elf.read32(a, &w);
                Insn in = decode(w, a);
                if (in.op != Op::B && in.op != Op::BCOND && in.op != Op::CBZ && in.op != Op::TBZ) continue;
                // Branches within the function or outside code are ignored, and a target that is
                // already an entry is not marked split.
                if ((in.target >= f.begin && in.target < f.end) || !elf.in_exec(in.target)) continue;
                if (entries.insert(in.target).second) {
                    split.insert(in.target);
                    stats->split++;
                }
            }
        }
        // Stops once a round adds no entry. Otherwise it rebuilds, so the next round scans the
        // shortened extents, for at most eight rounds.
        if (entries.size() == before) break;
        build();
    }
}

}  // namespace vt
