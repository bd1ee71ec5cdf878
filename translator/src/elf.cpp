/*
 * Loads an AArch64 ELF64 shared object into an Elf: the whole file is read, the headers are
 * checked, and the loadable segments are copied into an image indexed by virtual address.
 * Sections, symbol tables, executable ranges, dynamic tags and relocations are then read, and last
 * the .eh_frame records fill the function ranges and landing pads. Header fields are read from the
 * file through Reader, whose sticky ok flag is checked after each batch. Everything read by
 * virtual address goes through Elf::read_bytes against the image, so the DWARF parsing must run
 * only after the image is built.
 */
#include "elf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vt {

namespace {

// Reads a little-endian value at a file offset, refusing anything past the end.
struct Reader {
    const std::vector<uint8_t> &b;
    // Once any get falls outside the buffer this stays false and later gets still return zero, so
    // one check after several reads catches them all.
    bool ok = true;
    template <typename T> T get(uint64_t off) {
        T v{};
        // Written as a subtraction so a huge off cannot wrap off + sizeof(T) past the size.
        if (off > b.size() || b.size() - off < sizeof(T)) {
            ok = false;
            return v;
        }
        memcpy(&v, b.data() + off, sizeof(T));
        return v;
    }
};

// Stops at a NUL, at limit or at the end of the file, whichever comes first, so an unterminated
// string yields the bytes up to the bound.
std::string cstr(const std::vector<uint8_t> &b, uint64_t off, uint64_t limit) {
    std::string s;
    if (limit > b.size()) limit = b.size();
    while (off < limit && b[off]) s.push_back((char)b[off++]);
    return s;
}

bool fail(std::string *error, const std::string &why) {
    *error = why;
    return false;
}

// Seven bits per byte, low group first; bits beyond 64 are dropped. Example: bytes e5 8e 26 give
// 0x65 + (0x0e << 7) + (0x26 << 14) = 624485. On a read failure *ok is cleared and 0 returned.
uint64_t uleb(const Elf &e, uint64_t *p, bool *ok) {
    uint64_t v = 0;
    unsigned shift = 0;
    for (;;) {
        uint8_t byte;
        if (!e.read_bytes(*p, &byte, 1)) { *ok = false; return 0; }
        ++*p;
        if (shift < 64) v |= (uint64_t)(byte & 0x7f) << shift;
        shift += 7;
        if (!(byte & 0x80)) return v;
    }
}

// Like uleb, then sign-extended from bit 6 of the last byte: the single byte 0x7f gives 0x7f, bit
// 0x40 is set, so v |= -(1 << 7) and the result is -1.
int64_t sleb(const Elf &e, uint64_t *p, bool *ok) {
    int64_t v = 0;
    unsigned shift = 0;
    uint8_t byte;
    do {
        if (!e.read_bytes(*p, &byte, 1)) { *ok = false; return 0; }
        ++*p;
        if (shift < 64) v |= (int64_t)(byte & 0x7f) << shift;
        shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) v |= -((int64_t)1 << shift);
    return v;
}

// A pointer in DW_EH_PE encoding; only the forms compilers use for FDEs are accepted.
bool eh_pointer(const Elf &e, uint64_t *p, uint8_t enc, bool apply_pcrel, uint64_t *out) {
    // The low nibble picks the field format, and bits 0x70 say what the value is relative to. `at`
    // is the field's own address, which pc-relative values add. An unknown format returns false
    // without moving *p.
    uint64_t at = *p, v = 0;
    bool ok = true;
    switch (enc & 0x0f) {
    case 0x00: { uint64_t x; ok = e.read64(at, &x); v = x; *p += 8; break; }
    case 0x01: v = uleb(e, p, &ok); break;
    case 0x02: { uint16_t x; ok = e.read_bytes(at, &x, 2); v = x; *p += 2; break; }
    case 0x03: { uint32_t x; ok = e.read32(at, &x); v = x; *p += 4; break; }
    case 0x04: { uint64_t x; ok = e.read64(at, &x); v = x; *p += 8; break; }
    case 0x09: v = (uint64_t)sleb(e, p, &ok); break;
    case 0x0a: { int16_t x; ok = e.read_bytes(at, &x, 2); v = (uint64_t)(int64_t)x; *p += 2; break; }
    case 0x0b: { uint32_t x; ok = e.read32(at, &x); v = (uint64_t)(int64_t)(int32_t)x; *p += 4; break; }
    case 0x0c: { uint64_t x; ok = e.read64(at, &x); v = x; *p += 8; break; }
    default: return false;
    }
    if (!ok) return false;
    // Only pc-relative application is done; callers pass false for lengths and call-site offsets,
    // which are not addresses.
    if (apply_pcrel && (enc & 0x70) == 0x10) v += at;
    *out = v;
    return true;
}

// The landing pads of one function's language-specific data area (the .gcc_except_table
// format): a header, then the call-site table, whose rows name a code range, its landing pad
// relative to the landing-pad base (0: none) and an action. Reads only inside the image.
void parse_lsda(Elf &e, uint64_t lsda, uint64_t func_begin) {
    // The landing-pad base defaults to the function start unless the header gives an explicit one
    // (encoding 0xff means omitted).
    uint64_t q = lsda, base = func_begin;
    bool ok = true;
    uint8_t lp_enc = 0xff, tt_enc = 0xff, cs_enc = 0xff;
    if (!e.read_bytes(q++, &lp_enc, 1)) return;
    if (lp_enc != 0xff && !eh_pointer(e, &q, lp_enc, true, &base)) return;
    if (!e.read_bytes(q++, &tt_enc, 1)) return;
    // The type-table offset is read only to step over it.
    if (tt_enc != 0xff) uleb(e, &q, &ok);
    if (!ok || !e.read_bytes(q++, &cs_enc, 1)) return;
    uint64_t len = uleb(e, &q, &ok), end = q + len;
    // Rejects a call-site table whose end wraps or lies past the image.
    if (!ok || end < q || end > e.image.size()) return;
    // Creates the entry for this function; it is erased again below if no row names a pad.
    std::vector<uint64_t> &pads = e.landing_pads[func_begin];
    while (q < end) {
        uint64_t start, size, pad;
        if (!eh_pointer(e, &q, cs_enc, false, &start) || !eh_pointer(e, &q, cs_enc, false, &size) ||
            !eh_pointer(e, &q, cs_enc, false, &pad))
            break;
        // Skips the action field of the row.
        uleb(e, &q, &ok);
        if (!ok) break;
        // A pad offset of 0 means no landing pad; duplicates are kept once.
        if (pad && std::find(pads.begin(), pads.end(), base + pad) == pads.end()) pads.push_back(base + pad);
    }
    std::sort(pads.begin(), pads.end());
    if (pads.empty()) e.landing_pads.erase(func_begin);
}

// Walks length-prefixed records until a zero length, a read failure or a record that would pass
// end. A record with id 0 is a CIE; any other id is the distance back from the id field to its
// CIE.
void parse_eh_frame(Elf &e, uint64_t start, uint64_t end) {
    uint64_t p = start;
    // Per CIE: record start, FDE pointer encoding, whether augmentation data is present ('z'), and
    // the LSDA encoding or -1.
    struct Cie { uint64_t at; uint8_t fde_enc; bool z; int lsda_enc; };
    std::vector<Cie> cies;
    while (p + 4 <= end) {
        uint32_t len32;
        if (!e.read32(p, &len32) || len32 == 0) break;
        uint64_t len = len32, hdr = 4;
        // A 32-bit length of 0xffffffff means the 64-bit length follows.
        if (len32 == 0xffffffffu) {
            if (!e.read64(p + 4, &len)) break;
            hdr = 12;
        }
        uint64_t body = p + hdr, next = body + len;
        if (next > end || next < body) break;
        uint32_t id;
        if (!e.read32(body, &id)) break;
        if (id == 0) {
            // CIE: remember its FDE pointer encoding
            uint64_t q = body + 4;
            uint8_t version = 1;
            bool ok = e.read_bytes(q++, &version, 1);
            std::string aug;
            for (uint8_t ch; ok && e.read_bytes(q++, &ch, 1) && ch;) aug.push_back((char)ch);
            // Skips code alignment, data alignment and then the return register (one byte in
            // version 1, ULEB128 after).
            uleb(e, &q, &ok);
            sleb(e, &q, &ok);
            if (version == 1) q++;
            else uleb(e, &q, &ok);
            uint8_t enc = 0;  // absolute 64-bit by default
            int lsda_enc = -1;
            if (!aug.empty() && aug[0] == 'z') {
                // The augmentation data length is skipped; the fields follow in the order of the
                // augmentation letters.
                uleb(e, &q, &ok);
                for (size_t i = 1; ok && i < aug.size(); i++) {
                    uint8_t b = 0;
                    if (aug[i] == 'R') { ok = e.read_bytes(q++, &enc, 1); }
                    else if (aug[i] == 'P') {
                        ok = e.read_bytes(q++, &b, 1);
                        uint64_t ignored;
                        // The personality pointer is parsed only to advance past it.
                        if (ok) ok = eh_pointer(e, &q, b, false, &ignored);
                    } else if (aug[i] == 'L') {
                        ok = e.read_bytes(q++, &b, 1);
                        lsda_enc = b;
                    }
                    else if (aug[i] == 'S' || aug[i] == 'B') {}
                    else break;
                }
            }
            // A CIE with any failed read is dropped, so its FDEs find no CIE and are skipped.
            if (ok) cies.push_back({p, enc, !aug.empty() && aug[0] == 'z', lsda_enc});
        } else {
            uint64_t cie_at = body - id;
            const Cie *cie = nullptr;
            // Only CIEs seen earlier in the walk can be found.
            for (const Cie &c : cies)
                if (c.at == cie_at) { cie = &c; break; }
            uint64_t q = body + 4, begin, range;
            if (cie && eh_pointer(e, &q, cie->fde_enc, true, &begin) &&
                eh_pointer(e, &q, cie->fde_enc & 0x0f, false, &range) && range > 0 && begin + range > begin) {
                e.fdes.push_back({begin, begin + range});
                // The augmentation data holds the LSDA pointer of a function with exception regions.
                bool ok = true;
                uint64_t lsda = 0;
                if (cie->z && cie->lsda_enc >= 0 && cie->lsda_enc != 0xff) {
                    // Skips the FDE's augmentation data length; the LSDA pointer comes first in
                    // that data.
                    uleb(e, &q, &ok);
                    if (ok && eh_pointer(e, &q, (uint8_t)cie->lsda_enc, true, &lsda) && lsda &&
                        (!(cie->lsda_enc & 0x80) || e.read64(lsda, &lsda)))  // indirect: through a pointer
                        parse_lsda(e, lsda, begin);
                }
            }
        }
        // Advancing by the record length makes unparsed contents irrelevant.
        p = next;
    }
}

}  // namespace

bool Elf::in_exec(uint64_t a) const {
    for (const Range &r : exec)
        if (a >= r.begin && a < r.end) return true;
    return false;
}

bool Elf::read_bytes(uint64_t vaddr, void *out, size_t n) const {
    // Bounds are against the image, not the file; the subtraction avoids overflow.
    if (vaddr > image.size() || image.size() - vaddr < n) return false;
    memcpy(out, image.data() + vaddr, n);
    return true;
}
bool Elf::read32(uint64_t vaddr, uint32_t *out) const { return read_bytes(vaddr, out, 4); }
bool Elf::read64(uint64_t vaddr, uint64_t *out) const { return read_bytes(vaddr, out, 8); }

const Section *Elf::section(const char *name) const {
    for (const Section &s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

// Most tables of *elf are appended to and only the symbol tables are cleared, so this expects a
// fresh Elf.
bool elf_load(const std::string &path, Elf *elf, std::string *error) {
    Elf &e = *elf;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return fail(error, "cannot open " + path);
    fseek(f, 0, SEEK_END);
    // A failed ftell returns -1, which the size check below also rejects.
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (n < 64) {
        fclose(f);
        return fail(error, path + " is too small to be an ELF file");
    }
    e.file.resize((size_t)n);
    size_t got = fread(e.file.data(), 1, e.file.size(), f);
    fclose(f);
    if (got != e.file.size()) return fail(error, "cannot read " + path);
    Reader r{e.file};
    // Class 2 is ELFCLASS64, data 1 is little-endian.
    if (memcmp(e.file.data(), "\x7f" "ELF", 4) != 0 || e.file[4] != 2 || e.file[5] != 1)
        return fail(error, path + " is not a 64-bit little-endian ELF file");
    // 183 is EM_AARCH64.
    if (r.get<uint16_t>(18) != 183) return fail(error, path + " is not an AArch64 ELF file");
    uint64_t phoff = r.get<uint64_t>(32), shoff = r.get<uint64_t>(40);
    uint16_t phentsize = r.get<uint16_t>(54), phnum = r.get<uint16_t>(56);
    uint16_t shentsize = r.get<uint16_t>(58), shnum = r.get<uint16_t>(60), shstrndx = r.get<uint16_t>(62);
    // 56 bytes is the size of one Elf64_Phdr.
    if (phnum && phentsize < 56) return fail(error, path + ": bad program header size");

    uint64_t top = 0, dyn_vaddr = 0, ehhdr_vaddr = 0;
    bool have_dyn = false, have_ehhdr = false;
    for (unsigned i = 0; i < phnum; i++) {
        uint64_t ph = phoff + (uint64_t)i * phentsize;
        uint32_t type = r.get<uint32_t>(ph), flags = r.get<uint32_t>(ph + 4);
        // Fields in Segment order: p_vaddr, p_memsz, p_offset, p_filesz.
        Segment s{r.get<uint64_t>(ph + 16), r.get<uint64_t>(ph + 40), r.get<uint64_t>(ph + 8), r.get<uint64_t>(ph + 32),
                  flags};
        if (!r.ok) return fail(error, path + ": program headers run past the end of the file");
        // 1 is PT_LOAD, 2 is PT_DYNAMIC, 0x6474e550 is PT_GNU_EH_FRAME.
        if (type == 1) {
            // Each segment must lie in the file and end at or below 4 GiB, which bounds the image
            // allocated below.
            if (s.filesz > s.memsz || s.offset > e.file.size() || e.file.size() - s.offset < s.filesz ||
                s.vaddr + s.memsz < s.vaddr || s.vaddr + s.memsz > (1ull << 32))
                return fail(error, path + ": a loadable segment lies outside the file or is too large");
            e.segments.push_back(s);
            top = std::max(top, s.vaddr + s.memsz);
        } else if (type == 2) {
            dyn_vaddr = s.vaddr;
            have_dyn = true;
        } else if (type == 0x6474e550) {
            ehhdr_vaddr = s.vaddr;
            have_ehhdr = true;
        }
    }
    if (e.segments.empty()) return fail(error, path + " has no loadable segment");
    // The image spans address 0 up to the highest segment end; gaps and bytes past each filesz
    // stay zero, and overlapping segments are overwritten by later ones.
    e.image.assign(top, 0);
    for (const Segment &s : e.segments) memcpy(e.image.data() + s.vaddr, e.file.data() + s.offset, s.filesz);

    // Section headers are optional (a stripped library may lack them).
    if (shoff && shnum && shentsize >= 64 && shoff < e.file.size()) {
        uint64_t strtab_off = 0, strtab_size = 0;
        // With an out-of-range string table index all section names stay empty.
        if (shstrndx < shnum) {
            uint64_t sh = shoff + (uint64_t)shstrndx * shentsize;
            strtab_off = r.get<uint64_t>(sh + 24);
            strtab_size = r.get<uint64_t>(sh + 32);
        }
        for (unsigned i = 0; i < shnum && r.ok; i++) {
            uint64_t sh = shoff + (uint64_t)i * shentsize;
            Section s;
            uint32_t name = r.get<uint32_t>(sh);
            s.type = r.get<uint32_t>(sh + 4);
            s.flags = r.get<uint64_t>(sh + 8);
            s.addr = r.get<uint64_t>(sh + 16);
            s.offset = r.get<uint64_t>(sh + 24);
            s.size = r.get<uint64_t>(sh + 32);
            s.link = r.get<uint32_t>(sh + 40);
            s.entsize = r.get<uint64_t>(sh + 56);
            if (strtab_size && name < strtab_size) s.name = cstr(e.file, strtab_off + name, strtab_off + strtab_size);
            e.sections.push_back(s);
        }
        if (!r.ok) return fail(error, path + ": section headers run past the end of the file");
    }
    for (const Section &s : e.sections) {
        if (s.type != 2 && s.type != 11) continue;  // SHT_SYMTAB, SHT_DYNSYM
        // The table itself must lie in the file; its string table is bounded by cstr.
        if (s.link >= e.sections.size() || s.offset > e.file.size() || e.file.size() - s.offset < s.size)
            return fail(error, path + ": a symbol table lies outside the file");
        const Section &str = e.sections[s.link];
        std::vector<Symbol> &out = s.type == 11 ? e.dynsyms : e.symbols;
        out.clear();
        // Entries are 24 bytes; a partial trailing entry is ignored. Entry 0 is kept so indices
        // match relocation symbol indices.
        for (uint64_t off = s.offset; off + 24 <= s.offset + s.size; off += 24) {
            Symbol sym;
            uint32_t name = r.get<uint32_t>(off);
            uint8_t info = r.get<uint8_t>(off + 4);
            uint16_t shndx = r.get<uint16_t>(off + 6);
            sym.value = r.get<uint64_t>(off + 8);
            sym.size = r.get<uint64_t>(off + 16);
            sym.type = info & 15;
            // Section index 0 is SHN_UNDEF.
            sym.defined = shndx != 0;
            sym.dynamic = s.type == 11;
            if (name < str.size) sym.name = cstr(e.file, str.offset + name, str.offset + str.size);
            out.push_back(sym);
        }
    }
    // Executable ranges: sections when present (they exclude headers and padding), else segments.
    for (const Section &s : e.sections)
        if ((s.flags & 4) && s.type == 1 && s.size) e.exec.push_back({s.addr, s.addr + s.size});
    // Without executable PROGBITS sections, PF_X segments are used, up to filesz only.
    if (e.exec.empty())
        for (const Segment &s : e.segments)
            if (s.flags & 1) e.exec.push_back({s.vaddr, s.vaddr + s.filesz});

    if (have_dyn) {
        uint64_t rela = 0, relasz = 0;
        // 16-byte tag/value pairs read from the image, ending at DT_NULL; running off the image
        // fails the load.
        for (uint64_t p = dyn_vaddr;; p += 16) {
            uint64_t tag, val;
            if (!e.read64(p, &tag) || !e.read64(p + 8, &val)) return fail(error, path + ": dynamic section is cut off");
            if (tag == 0) break;
            // Tags: 7 DT_RELA, 8 DT_RELASZ, 23 DT_JMPREL, 2 DT_PLTRELSZ, 25/27 init array and
            // size, 26/28 fini array and size.
            switch (tag) {
            case 7: rela = val; break;
            case 8: relasz = val; break;
            case 23: e.jmprel = val; break;
            case 2: e.jmprel_size = val; break;
            case 25: e.init_array = val; break;
            case 27: e.init_size = val; break;
            case 26: e.fini_array = val; break;
            case 28: e.fini_size = val; break;
            }
        }
        // Pass 0 reads DT_RELA, pass 1 DT_JMPREL, both as 24-byte RELA entries, so relocs lists
        // DT_RELA entries first.
        for (int t = 0; t < 2; t++) {
            uint64_t at = t ? e.jmprel : rela, sz = t ? e.jmprel_size : relasz;
            if (!at) continue;
            for (uint64_t p = at; p + 24 <= at + sz; p += 24) {
                uint64_t off, info, add;
                if (!e.read64(p, &off) || !e.read64(p + 8, &info) || !e.read64(p + 16, &add))
                    return fail(error, path + ": relocation table is cut off");
                // r_info holds the type in its low 32 bits and the symbol index in its high 32.
                e.relocs.push_back({off, (uint32_t)info, (uint32_t)(info >> 32), (int64_t)add});
            }
        }
    }
    // Function ranges from .eh_frame: the section when named, else through .eh_frame_hdr.
    if (const Section *s = e.section(".eh_frame")) {
        parse_eh_frame(e, s->addr, s->addr + s->size);
    } else if (have_ehhdr) {
        // The .eh_frame_hdr layout is version byte, eh_frame_ptr encoding byte, two more encoding
        // bytes, then eh_frame_ptr at offset 4. With no known end, the walk runs to the image end
        // and stops at the terminator.
        uint64_t p = ehhdr_vaddr + 4, frame;
        uint8_t enc;
        if (e.read_bytes(ehhdr_vaddr + 1, &enc, 1) && eh_pointer(e, &p, enc, true, &frame))
            parse_eh_frame(e, frame, e.image.size());
    }
    return true;
}

}  // namespace vt
