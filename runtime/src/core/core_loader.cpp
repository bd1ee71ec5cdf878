// The translated module and the game image: opening the module, copying the game library's
// segments into host memory, applying its relocations, and naming guest addresses.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/core_internal.h"
#include "os/os.h"

rt_image rt_img;
core_module core_mod;

// Guest FILE records for standard input, output and error, owned by the file I/O shims. Weak, so
// the loader links before they exist; a library that imports __sF then gets 0 and a log line.
extern __attribute__((weak)) unsigned char rt_sF[];

namespace {

constexpr uint64_t IMAGE_ALIGN = 65536;
// A larger image is a corrupt header, not a game; the function index relies on 32-bit offsets.
constexpr uint64_t IMAGE_LIMIT = (1ull << 32) - IMAGE_ALIGN;
constexpr uint32_t PT_LOAD_ = 1, PT_DYNAMIC_ = 2, SHT_SYMTAB_ = 2, SHT_DYNSYM_ = 11;

struct func_sym {
    uint64_t value; // image offset
    const char *name;
};

struct loader_state {
    const char *path; // of the image being loaded, for messages
    uint8_t *file;    // whole game library, kept for the process
    size_t file_size;
    size_t file_alloc;     // bytes reserved for `file`
    const uint8_t *symtab; // .dynsym inside `file`
    uint32_t sym_count;
    const char *strtab; // its string table inside `file`
    uint64_t str_size;
    func_sym *funcs; // defined function symbols sorted by value
    size_t func_count;
    uint64_t *sym_cache; // resolved value + 1 per symbol index, 0 while unresolved
    // The static symbol table (.symtab) and its strings inside `file`, when the library has one
    // that lies inside the file; only messages use it.
    const uint8_t *static_syms;
    uint64_t static_count;
    const char *static_str;
    uint64_t static_str_size;
};
loader_state s_loader;

// The function symbols of .symtab sorted by value, built by the first rt_symbol_name call rather
// than at load time. Published whole, so the crash handler either sees it complete or scans the
// table itself.
struct static_index {
    std::atomic<func_sym *> rows;
    size_t count; // written before rows is published
    std::mutex building;
};
static_index s_static;

// ---- reading little-endian fields (the host is little-endian like the guest) ----
uint16_t rd16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
uint32_t rd32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint64_t rd64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// True if [off, off + len) lies within [0, total), without overflowing.
bool fits(uint64_t off, uint64_t len, uint64_t total) { return off <= total && len <= total - off; }

[[noreturn]] __attribute__((format(printf, 1, 2))) void bad_file(const char *fmt, ...) {
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    rt_fatal("%s: %s", s_loader.path, msg);
}

const uint8_t *symbol_at(uint32_t index) { return s_loader.symtab + 24ull * index; }
const char *symbol_name(const uint8_t *sym) { return s_loader.strtab + rd32(sym); }

void read_whole_file(const char *path) {
    FILE *f = os_fopen(path, "rb");
    if (!f) rt_fatal("cannot open %s", path);
    // A folder opens too, and reports a size of LONG_MAX; a device or a pipe has no size.
    struct stat st;
    if (fstat(fileno(f), &st) != 0) st.st_mode = 0;
    if (!S_ISREG(st.st_mode)) {
        fclose(f);
        rt_fatal("cannot read %s: it is %s, not a file", path,
                 S_ISDIR(st.st_mode) ? "a folder" : "a special file");
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        rt_fatal("cannot read %s", path);
    }
    uint8_t *buf = static_cast<uint8_t *>(os_alloc_pages_large(size > 0 ? (size_t)size : 1));
    if (!buf) {
        fclose(f);
        rt_fatal("cannot allocate %ld bytes to read %s", size, path);
    }
    size_t got = fread(buf, 1, (size_t)size, f);
    fclose(f);
    if (got < (size_t)size) rt_fatal("cannot read %s", path);
    s_loader.file = buf;
    s_loader.file_size = (size_t)size;
    s_loader.file_alloc = size > 0 ? (size_t)size : 1;
}

struct layout {
    uint64_t image_size;
    uint64_t dyn_vaddr;
    bool has_dynamic;
};

// Walks the program headers: the image size and the dynamic segment, every range checked.
layout read_program_headers() {
    const uint8_t *f = s_loader.file;
    uint64_t fsize = s_loader.file_size;
    uint64_t phoff = rd64(f + 32);
    uint32_t phentsize = rd16(f + 54), phnum = rd16(f + 56);
    layout out = {};
    if (phnum == 0) bad_file("there are no program headers (e_phnum is 0)");
    if (phentsize < 56) bad_file("e_phentsize %u is smaller than a program header (56 bytes)", phentsize);
    if (!fits(phoff, (uint64_t)phnum * phentsize, fsize))
        bad_file(
            "the program headers (e_phoff %#llx, %u of %u bytes) run past the end of the file (%zu bytes)",
            (unsigned long long)phoff, phnum, phentsize, s_loader.file_size);
    uint64_t end_max = 0;
    for (uint32_t i = 0; i < phnum; i++) {
        const uint8_t *ph = f + phoff + (uint64_t)i * phentsize;
        uint32_t type = rd32(ph);
        uint64_t offset = rd64(ph + 8), vaddr = rd64(ph + 16), filesz = rd64(ph + 32), memsz = rd64(ph + 40);
        if (type == PT_DYNAMIC_) {
            out.dyn_vaddr = vaddr;
            out.has_dynamic = true;
        }
        if (type != PT_LOAD_) continue;
        if (vaddr >= IMAGE_LIMIT || memsz >= IMAGE_LIMIT || vaddr + memsz >= IMAGE_LIMIT)
            bad_file("program header %u: p_vaddr %#llx + p_memsz %#llx is too large", i,
                     (unsigned long long)vaddr, (unsigned long long)memsz);
        if (!fits(offset, filesz, fsize))
            bad_file("program header %u: p_offset %#llx + p_filesz %#llx runs past the end of the file (%zu "
                     "bytes)",
                     i, (unsigned long long)offset, (unsigned long long)filesz, s_loader.file_size);
        end_max = std::max(end_max, vaddr + memsz);
    }
    out.image_size = (end_max + IMAGE_ALIGN - 1) / IMAGE_ALIGN * IMAGE_ALIGN;
    // Copies are checked against the final size: a segment's file bytes may reach past its own
    // p_memsz but never past the image.
    for (uint32_t i = 0; i < phnum; i++) {
        const uint8_t *ph = f + phoff + (uint64_t)i * phentsize;
        if (rd32(ph) != PT_LOAD_) continue;
        uint64_t vaddr = rd64(ph + 16), filesz = rd64(ph + 32);
        if (!fits(vaddr, filesz, out.image_size))
            bad_file("program header %u: p_vaddr %#llx + p_filesz %#llx runs past the image (%llu bytes)", i,
                     (unsigned long long)vaddr, (unsigned long long)filesz,
                     (unsigned long long)out.image_size);
    }
    if (!out.has_dynamic) bad_file("there is no dynamic segment (the library has no relocations to bind)");
    return out;
}

// Takes the static symbol table whose section header is `sh`, if it and its string table lie inside
// the file. Losing it costs only names in messages, so a damaged one is ignored with a log line.
// Its symbols' names are checked where they are read.
void read_static_symbols(const uint8_t *sh, uint32_t index, uint64_t shoff, uint32_t shentsize,
                         uint32_t shnum) {
    uint64_t fsize = s_loader.file_size;
    uint64_t sym_off = rd64(sh + 24), sym_size = rd64(sh + 32);
    uint32_t link = rd32(sh + 40);
    uint64_t str_off = 0, str_size = 0;
    const char *problem = nullptr;
    if (!fits(sym_off, sym_size, fsize)) {
        problem = "its sh_offset + sh_size runs past the end of the file";
    } else if (link >= shnum) {
        problem = "its sh_link names no section";
    } else {
        const uint8_t *strsec = s_loader.file + shoff + (uint64_t)link * shentsize;
        str_off = rd64(strsec + 24), str_size = rd64(strsec + 32);
        if (!fits(str_off, str_size, fsize)) problem = "its string table runs past the end of the file";
    }
    if (problem) {
        rt_log("loader: %s: ignoring the static symbol table (section %u): %s", s_loader.path, index,
               problem);
        return;
    }
    s_loader.static_syms = s_loader.file + sym_off;
    s_loader.static_count = sym_size / 24;
    s_loader.static_str = reinterpret_cast<const char *>(s_loader.file + str_off);
    s_loader.static_str_size = str_size;
}

// Finds the dynamic symbol table and its strings in the section headers, and checks every
// symbol's name lies, terminated, inside the string table.
void read_dynamic_symbols() {
    const uint8_t *f = s_loader.file;
    uint64_t fsize = s_loader.file_size;
    uint64_t shoff = rd64(f + 40);
    uint32_t shentsize = rd16(f + 58), shnum = rd16(f + 60);
    if (shnum > 0) {
        if (shentsize < 64) bad_file("e_shentsize %u is smaller than a section header (64 bytes)", shentsize);
        if (!fits(shoff, (uint64_t)shnum * shentsize, fsize))
            bad_file("the section headers (e_shoff %#llx, %u of %u bytes) run past the end of the file (%zu "
                     "bytes)",
                     (unsigned long long)shoff, shnum, shentsize, s_loader.file_size);
    }
    const uint8_t *dynsym = nullptr, *symtab = nullptr;
    uint32_t dynsym_index = 0, symtab_index = 0;
    for (uint32_t i = 0; i < shnum; i++) {
        const uint8_t *sh = f + shoff + (uint64_t)i * shentsize;
        if (rd32(sh + 4) == SHT_DYNSYM_) {
            dynsym = sh;
            dynsym_index = i;
        } else if (rd32(sh + 4) == SHT_SYMTAB_) {
            symtab = sh;
            symtab_index = i;
        }
    }
    if (!dynsym) rt_fatal("no dynamic symbol table");
    uint64_t sym_off = rd64(dynsym + 24), sym_size = rd64(dynsym + 32);
    uint32_t link = rd32(dynsym + 40);
    if (!fits(sym_off, sym_size, fsize))
        bad_file("section %u (dynamic symbols): sh_offset %#llx + sh_size %#llx runs past the end of the "
                 "file (%zu bytes)",
                 dynsym_index, (unsigned long long)sym_off, (unsigned long long)sym_size, s_loader.file_size);
    if (sym_size / 24 > UINT32_MAX)
        bad_file("section %u: sh_size %#llx holds too many symbols", dynsym_index,
                 (unsigned long long)sym_size);
    if (link >= shnum)
        bad_file("section %u (dynamic symbols): sh_link %u names no section (e_shnum %u)", dynsym_index, link,
                 shnum);
    const uint8_t *strsec = f + shoff + (uint64_t)link * shentsize;
    uint64_t str_off = rd64(strsec + 24), str_size = rd64(strsec + 32);
    if (!fits(str_off, str_size, fsize))
        bad_file("section %u (dynamic strings): sh_offset %#llx + sh_size %#llx runs past the end of the "
                 "file (%zu bytes)",
                 link, (unsigned long long)str_off, (unsigned long long)str_size, s_loader.file_size);
    s_loader.symtab = f + sym_off;
    s_loader.sym_count = (uint32_t)(sym_size / 24);
    s_loader.strtab = reinterpret_cast<const char *>(f + str_off);
    s_loader.str_size = str_size;
    for (uint32_t i = 0; i < s_loader.sym_count; i++) {
        uint32_t name = rd32(symbol_at(i));
        if (name >= str_size || !memchr(s_loader.strtab + name, 0, str_size - name))
            bad_file("dynamic symbol %u: st_name %#x does not start a terminated name inside the string "
                     "table (%llu bytes)",
                     i, name, (unsigned long long)str_size);
    }
    if (symtab) read_static_symbols(symtab, symtab_index, shoff, shentsize, shnum);
}

// S for a symbol relocation. Imports are looked up once per symbol; a name the import table lacks
// is logged for every relocation against it.
uint64_t symbol_value(uint32_t index, size_t *imports) {
    if (index == 0) return 0; // the null symbol: S is 0 by definition
    const uint8_t *sym = symbol_at(index);
    if (rd16(sym + 6) != 0) return rt_addr(rt_img.base) + rd64(sym + 8);
    ++*imports;
    if (s_loader.sym_cache[index]) return s_loader.sym_cache[index] - 1;
    const char *name = symbol_name(sym);
    uint64_t value = 0;
    if (strcmp(name, "__sF") == 0)
        value = rt_addr(rt_sF);
    else
        value = rt_import_addr(name);
    if (!value) {
        rt_log("loader: no import named %s", name);
        return 0;
    }
    s_loader.sym_cache[index] = value + 1;
    return value;
}

void apply_relocations(const char *what, uint64_t table, uint64_t bytes) {
    uint64_t size = rt_img.size;
    uint8_t *base = rt_img.base;
    uint64_t entries = bytes < 24 ? 0 : bytes / 24;
    if (!fits(table, entries * 24, size))
        bad_file("the %s table at %#llx (%llu bytes) lies outside the image (%llu bytes)", what,
                 (unsigned long long)table, (unsigned long long)bytes, (unsigned long long)size);
    size_t imports = 0;
    for (uint64_t i = 0; i < entries; i++) {
        const uint8_t *r = base + table + 24 * i;
        uint64_t where = rd64(r), info = rd64(r + 8), addend = rd64(r + 16);
        uint32_t type = (uint32_t)info, sym = (uint32_t)(info >> 32);
        uint64_t value;
        switch (type) {
        case 257:  // absolute
        case 1025: // global data
        case 1026: // jump slot: the addend is ignored
            if (sym >= s_loader.sym_count)
                bad_file("%s entry %llu: symbol index %u is past the dynamic symbol table (%u symbols)", what,
                         (unsigned long long)i, sym, s_loader.sym_count);
            value = symbol_value(sym, &imports) + (type == 1026 ? 0 : addend);
            break;
        case 1027: // relative
            value = rt_addr(base) + addend;
            break;
        default:
            rt_fatal("loader: unsupported relocation type %u at %#llx", type, (unsigned long long)where);
        }
        if (!fits(where, 8, size))
            bad_file("%s entry %llu: r_offset %#llx lies outside the image (%llu bytes)", what,
                     (unsigned long long)i, (unsigned long long)where, (unsigned long long)size);
        memcpy(base + where, &value, 8);
    }
    if (rt_verbose) rt_log("loader: %zu relocations (%zu to imports)", (size_t)entries, imports);
}

// Walks the dynamic entries inside the loaded image, then applies both relocation tables.
void read_dynamic(uint64_t dyn) {
    uint64_t size = rt_img.size;
    uint64_t rela = 0, rela_size = 0, jmprel = 0, jmprel_size = 0;
    for (uint64_t off = dyn;; off += 16) {
        if (!fits(off, 16, size))
            bad_file("the dynamic segment at p_vaddr %#llx has no end tag inside the image (%llu bytes)",
                     (unsigned long long)dyn, (unsigned long long)size);
        const uint8_t *d = rt_img.base + off;
        int64_t tag = (int64_t)rd64(d);
        uint64_t val = rd64(d + 8);
        if (tag == 0) break;
        switch (tag) {
        case 7:
            rela = val;
            break;
        case 8:
            rela_size = val;
            break;
        case 23:
            jmprel = val;
            break;
        case 2:
            jmprel_size = val;
            break;
        case 25:
            rt_img.init_array = val;
            break;
        case 26:
            rt_img.fini_array = val;
            break;
        case 27:
            rt_img.init_count = val / 8;
            break;
        case 28:
            rt_img.fini_count = val / 8;
            break;
        default:
            break;
        }
    }
    // Whoever runs the constructors and destructors reads these arrays: keep them in the image.
    if (!fits(rt_img.init_array, rt_img.init_count * 8, size) || rt_img.init_count > size / 8)
        bad_file("the constructor array (DT_INIT_ARRAY %#llx, %llu entries) lies outside the image",
                 (unsigned long long)rt_img.init_array, (unsigned long long)rt_img.init_count);
    if (!fits(rt_img.fini_array, rt_img.fini_count * 8, size) || rt_img.fini_count > size / 8)
        bad_file("the destructor array (DT_FINI_ARRAY %#llx, %llu entries) lies outside the image",
                 (unsigned long long)rt_img.fini_array, (unsigned long long)rt_img.fini_count);
    s_loader.sym_cache = static_cast<uint64_t *>(calloc(s_loader.sym_count + 1, sizeof(uint64_t)));
    if (!s_loader.sym_cache) rt_fatal("cannot allocate the symbol cache for %s", s_loader.path);
    if (rela) apply_relocations("DT_RELA", rela, rela_size);
    if (jmprel) apply_relocations("DT_JMPREL", jmprel, jmprel_size);
    free(s_loader.sym_cache);
    s_loader.sym_cache = nullptr;
}

void build_function_list() {
    size_t n = 0;
    for (uint32_t i = 0; i < s_loader.sym_count; i++) {
        const uint8_t *sym = symbol_at(i);
        if (rd16(sym + 6) != 0 && (sym[4] & 15) == 2) n++;
    }
    func_sym *rows = static_cast<func_sym *>(malloc((n ? n : 1) * sizeof(func_sym)));
    if (!rows) rt_fatal("cannot allocate the function symbol list for %s", s_loader.path);
    n = 0;
    for (uint32_t i = 0; i < s_loader.sym_count; i++) {
        const uint8_t *sym = symbol_at(i);
        if (rd16(sym + 6) != 0 && (sym[4] & 15) == 2) rows[n++] = {rd64(sym + 8), symbol_name(sym)};
    }
    std::sort(rows, rows + n, [](const func_sym &a, const func_sym &b) { return a.value < b.value; });
    s_loader.funcs = rows;
    s_loader.func_count = n;
}

// Row i of .symtab as a function symbol, if it is a defined function whose name lies, terminated and
// not empty, inside the string table.
bool static_function(uint64_t i, func_sym *out) {
    const uint8_t *sym = s_loader.static_syms + 24 * i;
    if ((sym[4] & 15) != 2 || rd16(sym + 6) == 0) return false;
    uint32_t name = rd32(sym);
    uint64_t size = s_loader.static_str_size;
    if (name >= size || !memchr(s_loader.static_str + name, 0, size - name) || !s_loader.static_str[name])
        return false;
    *out = {rd64(sym + 8), s_loader.static_str + name};
    return true;
}

void index_static_symbols() {
    if (!s_loader.static_syms || s_static.rows.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(s_static.building);
    if (s_static.rows.load(std::memory_order_acquire)) return;
    size_t n = 0;
    func_sym row;
    for (uint64_t i = 0; i < s_loader.static_count; i++)
        n += static_function(i, &row);
    auto *rows = static_cast<func_sym *>(malloc((n ? n : 1) * sizeof(func_sym)));
    if (!rows) return; // lookups keep scanning the table
    n = 0;
    for (uint64_t i = 0; i < s_loader.static_count; i++)
        if (static_function(i, &row)) rows[n++] = row;
    std::sort(rows, rows + n, [](const func_sym &a, const func_sym &b) { return a.value < b.value; });
    s_static.count = n;
    s_static.rows.store(rows, std::memory_order_release);
}

void forget_static_symbols() {
    free(s_static.rows.exchange(nullptr));
    s_static.count = 0;
}

// The last row at or below off of a list sorted by value, or null.
const func_sym *nearest_row(const func_sym *rows, size_t count, uint64_t off) {
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (rows[mid].value <= off)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo ? &rows[lo - 1] : nullptr;
}

// The nearest function symbol of .symtab at or below off, through the index once it is built, by a
// scan of the table (which needs no memory) before.
bool nearest_static(uint64_t off, func_sym *out) {
    if (const func_sym *rows = s_static.rows.load(std::memory_order_acquire)) {
        const func_sym *f = nearest_row(rows, s_static.count, off);
        if (f) *out = *f;
        return f != nullptr;
    }
    bool found = false;
    func_sym row;
    for (uint64_t i = 0; i < s_loader.static_count; i++)
        if (static_function(i, &row) && row.value <= off && (!found || row.value > out->value)) {
            *out = row;
            found = true;
        }
    return found;
}

// Places every bucket's keys, largest buckets first, at the slots one pilot gives them all
// (pilots below `pilots`); false if some bucket finds no pilot, and the caller retries with more
// slots. A bucket of one key always finds a free slot, so only the early, large buckets can fail.
bool place_buckets(core_fast_slot *slots, int shift, uint32_t pilots, uint16_t *pilot, const uint32_t *order,
                   uint64_t bucket_count, const uint32_t *start, const uint32_t *members,
                   const uint64_t *hashes, const int32_t *refs, uint64_t *at) {
    for (uint64_t o = 0; o < bucket_count; o++) {
        uint32_t b = order[o], first = start[b], size = start[b + 1] - first;
        if (size == 0) break;
        bool placed = false;
        for (uint32_t p = 0; p < pilots && !placed; p++) {
            placed = true;
            for (uint32_t k = 0; k < size && placed; k++) {
                at[k] = core_fast_place(hashes[members[first + k]], shift, p);
                if (slots[at[k]].key) placed = false;
                for (uint32_t j = 0; j < k && placed; j++)
                    placed = at[j] != at[k];
            }
            if (!placed) continue;
            for (uint32_t k = 0; k < size; k++) {
                uint32_t row = members[first + k];
                slots[at[k]] = {(uint32_t)core_mod.table[row].offset + 1, refs[row]};
            }
            pilot[b] = (uint16_t)p;
        }
        if (!placed) return false;
    }
    return true;
}

void build_fast_index() {
    uint32_t n = core_mod.count;
    // Distances from the first function fit 32 bits in any real module; otherwise slots hold rows.
    uintptr_t anchor = 0;
    for (uint32_t i = 0; i < n && !anchor; i++)
        anchor = reinterpret_cast<uintptr_t>(core_mod.table[i].fn);
    bool rows = n > (uint32_t)INT32_MAX;
    for (uint32_t i = 0; i < n && !rows; i++) {
        if (!core_mod.table[i].fn) continue;
        intptr_t delta = (intptr_t)(reinterpret_cast<uintptr_t>(core_mod.table[i].fn) - anchor);
        rows = delta != (int32_t)delta;
    }
    // A null row resolves to nothing either way; offsets past 4 GB lie outside any image.
    auto indexed = [](const vmr_fn_row &row) { return row.fn && row.offset < UINT32_MAX; };
    uint32_t keys = 0;
    for (uint32_t i = 0; i < n; i++)
        keys += indexed(core_mod.table[i]);
    // Buckets of 256 bytes of code, up to 4 KB where the code is sparse, so that there are about
    // half as many as keys; within 4 KB the hash keeps keys apart.
    uint64_t last = 0;
    for (uint32_t i = 0; i < n; i++)
        if (indexed(core_mod.table[i])) last = std::max(last, core_mod.table[i].offset);
    int bucket_shift = 8;
    while (bucket_shift < 12 && (last >> bucket_shift) + 1 > std::max<uint64_t>(keys / 2, 1))
        bucket_shift++;
    uint64_t bucket_count = (last >> bucket_shift) + 1;
    auto *hashes = static_cast<uint64_t *>(malloc(((size_t)n + 1) * sizeof(uint64_t)));
    auto *refs = static_cast<int32_t *>(malloc(((size_t)n + 1) * sizeof(int32_t)));
    auto *members = static_cast<uint32_t *>(malloc(((size_t)keys + 1) * sizeof(uint32_t)));
    auto *start = static_cast<uint32_t *>(calloc(bucket_count + 1, sizeof(uint32_t)));
    auto *fill = static_cast<uint32_t *>(malloc(bucket_count * sizeof(uint32_t)));
    auto *order = static_cast<uint32_t *>(malloc(bucket_count * sizeof(uint32_t)));
    auto *pilot = static_cast<uint16_t *>(calloc(bucket_count, sizeof(uint16_t)));
    if (!hashes || !refs || !members || !start || !fill || !order || !pilot)
        rt_fatal("cannot allocate the function index (%u functions)", n);

    // Group the keys by bucket, and order the buckets largest first (counting sorts both; buckets
    // of 63 keys or more share the first group).
    for (uint32_t i = 0; i < n; i++) {
        if (!indexed(core_mod.table[i])) continue;
        hashes[i] = core_fast_hash(core_mod.table[i].offset);
        refs[i] = rows ? (int32_t)i : (int32_t)(reinterpret_cast<uintptr_t>(core_mod.table[i].fn) - anchor);
        start[(core_mod.table[i].offset >> bucket_shift) + 1]++;
    }
    uint32_t largest = 1;
    for (uint64_t b = 0; b < bucket_count; b++)
        largest = std::max(largest, start[b + 1]);
    auto *at = static_cast<uint64_t *>(malloc(largest * sizeof(uint64_t)));
    if (!at) rt_fatal("cannot allocate the function index (%u functions)", n);
    uint32_t group_start[65] = {};
    auto group = [&](uint64_t b) { return 63 - std::min(start[b + 1], 63u); };
    for (uint64_t b = 0; b < bucket_count; b++)
        group_start[group(b) + 1]++;
    for (int g = 1; g < 65; g++)
        group_start[g] += group_start[g - 1];
    for (uint64_t b = 0; b < bucket_count; b++)
        order[group_start[group(b)]++] = (uint32_t)b;
    for (uint64_t b = 0; b < bucket_count; b++)
        start[b + 1] += start[b];
    memcpy(fill, start, bucket_count * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; i++)
        if (indexed(core_mod.table[i])) members[fill[core_mod.table[i].offset >> bucket_shift]++] = i;

    // A power-of-two slot count with some 6% to spare places a real table at the first try.
    int bits = 4;
    while ((1ull << bits) < (uint64_t)keys + keys / 16 + 1)
        bits++;
    core_fast_slot *slots = nullptr;
    for (;; bits++) {
        if (bits > 40) rt_fatal("cannot build the function index (%u functions)", n);
        slots = static_cast<core_fast_slot *>(calloc(1ull << bits, sizeof(core_fast_slot)));
        if (!slots) rt_fatal("cannot allocate the function index (%u functions)", n);
        uint32_t pilots = bits < 16 ? 1u << bits : 65536u;
        if (place_buckets(slots, 64 - bits, pilots, pilot, order, bucket_count, start, members, hashes, refs,
                          at))
            break;
        free(slots);
    }
    free(hashes);
    free(refs);
    free(members);
    free(start);
    free(fill);
    free(order);
    free(at);
    free(const_cast<uint16_t *>(core_mod.fast_pilot));
    core_mod.fast = slots;
    core_mod.fast_pilot = pilot;
    core_mod.fast_buckets = bucket_count;
    core_mod.fast_bucket_shift = bucket_shift;
    core_mod.fast_shift = 64 - bits;
    core_mod.fast_anchor = anchor;
    core_mod.fast_rows = rows;
    core_mod.fast_bytes = (sizeof(core_fast_slot) << bits) + bucket_count * sizeof(uint16_t);
}

} // namespace

// ---- translated module ----

void core_module_attach(const vmr_fn_row *table, uint32_t count, vmr_set_image_base_fn set_base,
                        const char *what) {
    for (uint32_t i = 1; i < count; i++)
        if (!(table[i - 1].offset < table[i].offset))
            rt_fatal("%s: the function table is not in ascending offset order at row %u", what, i);
    free(const_cast<core_fast_slot *>(core_mod.fast));
    core_mod.fast = nullptr;
    core_mod.table = table;
    core_mod.count = count;
    core_mod.set_base = set_base;
    build_fast_index();
}

vmr_fn core_module_search(uint64_t offset) {
    uint32_t lo = 0, hi = core_mod.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (core_mod.table[mid].offset < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < core_mod.count && core_mod.table[lo].offset == offset) return core_mod.table[lo].fn;
    return nullptr;
}

void rt_load_game_dll(const char *path) {
    // A module cut short would fault inside the system loader, before any message could be given.
    // A bare name is the system loader's to find along its search path.
    char why[256];
    if (strchr(path, '/') && !os_library_check(path, why, sizeof why))
        rt_fatal("cannot load the game code %s (%s). Install the game again from its APK.", path, why);
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *err = dlerror();
        rt_fatal("cannot load the game code %s (%s)", path, err ? err : "unknown error");
    }
    auto *count = static_cast<const uint32_t *>(dlsym(h, VMR_MODULE_COUNT_SYMBOL));
    auto *table = static_cast<const vmr_fn_row *>(dlsym(h, VMR_MODULE_TABLE_SYMBOL));
    auto set_base = reinterpret_cast<vmr_set_image_base_fn>(dlsym(h, VMR_MODULE_BASE_SYMBOL));
    if (!count || !table || !set_base) rt_fatal("%s is not a Vellumoor Recomp game build", path);
    core_mod.handle = h;
    core_module_attach(table, *count, set_base, path);
}

// ---- game image ----

void rt_load_image(const char *path) {
    if (!core_mod.fast) build_fast_index(); // no module yet: an empty index resolves nothing
    forget_static_symbols();
    s_loader = {};
    s_loader.path = path;
    read_whole_file(path);
    const uint8_t *f = s_loader.file;
    if (s_loader.file_size < 5 ||
        memcmp(f,
               "\x7f"
               "ELF",
               4) != 0 ||
        f[4] != 2)
        rt_fatal("%s is not a 64-bit ELF file", path);
    if (s_loader.file_size < 64)
        bad_file("the ELF header is cut short (%zu of 64 bytes)", s_loader.file_size);

    layout lay = read_program_headers();
    read_dynamic_symbols();

    uint8_t *base = static_cast<uint8_t *>(lay.image_size ? os_alloc_pages_large(lay.image_size) : nullptr);
    if (!base) rt_fatal("cannot allocate %llu bytes for the game image", (unsigned long long)lay.image_size);
    rt_img = {};
    rt_img.base = base;
    rt_img.size = lay.image_size;
    if (core_mod.set_base) core_mod.set_base(rt_addr(base));

    uint64_t phoff = rd64(f + 32);
    uint32_t phentsize = rd16(f + 54), phnum = rd16(f + 56);
    for (uint32_t i = 0; i < phnum; i++) {
        const uint8_t *ph = f + phoff + (uint64_t)i * phentsize;
        if (rd32(ph) == PT_LOAD_) memcpy(base + rd64(ph + 16), f + rd64(ph + 8), rd64(ph + 32));
    }

    read_dynamic(lay.dyn_vaddr);
    build_function_list();
    rt_log("loaded %s at %p (%llu KB), %u translated functions", path, (void *)base,
           (unsigned long long)(rt_img.size / 1024), core_mod.count);
}

void core_image_unload() {
    os_free_pages_large(s_loader.file, s_loader.file_alloc);
    free(s_loader.funcs);
    forget_static_symbols();
    s_loader = {};
    os_free_pages_large(rt_img.base, rt_img.size);
    rt_img = {};
}

uint64_t rt_symbol(const char *name) {
    for (uint32_t i = 0; i < s_loader.sym_count; i++) {
        const uint8_t *sym = symbol_at(i);
        if (rd16(sym + 6) != 0 && strcmp(symbol_name(sym), name) == 0)
            return rt_addr(rt_img.base) + rd64(sym + 8);
    }
    return 0;
}

// ---- naming guest addresses ----

void core_text_str(core_text *t, const char *s) {
    while (*s && t->len + 1 < t->size)
        t->buf[t->len++] = *s++;
    t->buf[t->len] = 0;
}

void core_text_hex(core_text *t, uint64_t v) {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    char out[24];
    int k = 0;
    if (n > 1 || tmp[0] != '0') {
        out[k++] = '0';
        out[k++] = 'x';
    }
    while (n)
        out[k++] = tmp[--n];
    out[k] = 0;
    core_text_str(t, out);
}

void core_text_dec(core_text *t, int64_t v) {
    char out[24];
    int k = 0;
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) out[k++] = '-';
    while (n)
        out[k++] = tmp[--n];
    out[k] = 0;
    core_text_str(t, out);
}

size_t core_symbol_name_into(char *buf, size_t size, uint64_t address) {
    core_text t = {buf, size, 0};
    if (size) buf[0] = 0;
    uint64_t off = address - rt_addr(rt_img.base);
    if (!rt_img.base || off >= rt_img.size) {
        core_text_hex(&t, address);
        core_text_str(&t, " (outside image)");
        return t.len;
    }
    // The nearer of the exported and the static function symbols at or below off; an exported
    // one wins a tie.
    func_sym f = {};
    const func_sym *dynamic = nearest_row(s_loader.funcs, s_loader.func_count, off);
    bool found = nearest_static(off, &f);
    if (dynamic && (!found || dynamic->value >= f.value)) f = *dynamic, found = true;
    if (!found) {
        core_text_hex(&t, off);
        return t.len;
    }
    core_text_str(&t, f.name);
    core_text_str(&t, "+");
    core_text_hex(&t, off - f.value);
    core_text_str(&t, " (");
    core_text_hex(&t, off);
    core_text_str(&t, ")");
    return t.len;
}

const char *rt_symbol_name(uint64_t address) {
    static char s_name[512];
    index_static_symbols();
    core_symbol_name_into(s_name, sizeof s_name, address);
    return s_name;
}
