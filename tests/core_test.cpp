// The game module and image loader, thunks and guest calls, traps, exception resumes, guest
// setjmp/longjmp and the crash report. The process loads the hand-written fixture module and the
// clang-built fixture image once; fatal paths run in child processes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/core_internal.h"
#include "fixtures/core/elf_build.h"
#include "shim_call.h"

namespace {

// State gathered once by core_env::SetUp and only read by the tests afterwards; g is its single
// instance.
struct fixture_state {
    std::string load_log; // what loading the fixture image logged
    // Guest thread numbers of the main thread's CPU state and of the first other thread's state;
    // GuestThreadStates expects 1001 and 1002.
    int64_t main_number, second_number;
    uint64_t *seen;        // fx_seen of the module
    uint64_t *module_base; // fx_base of the module
    std::string dir;       // scratch folder for generated files
};
fixture_state g;

// The guest thread number is the 8-byte word at offset 8 of a CPU state's thread area.
uint64_t thread_number(const vmr_cpu *s) { return *rt_ptr<uint64_t>(s->thread_area + 8); }
// Converts an image offset to a guest address. For example, B(0x100) is the entry of the fixture
// function at offset 0x100 once the image is loaded.
uint64_t B(uint64_t off) { return rt_addr(rt_img.base) + off; }

class core_env : public testing::Environment {
  public:
    // Order matters here. The two thread numbers are taken before anything else creates guest
    // states. The module is attached before the image is loaded. Verbose logging is on, and stderr
    // captured, only around rt_load_image, so load_log holds just that load's messages.
    void SetUp() override {
        char tmpl[] = "/tmp/core_test.XXXXXX";
        g.dir = mkdtemp(tmpl);
        // Each test runs in a process of its own: the folder goes at its exit (not at the exit of
        // a death test's child, which shares it).
        static const pid_t owner = getpid();
        atexit([] {
            std::error_code ec;
            if (getpid() == owner) std::filesystem::remove_all(g.dir, ec);
        });
        rt_log_set_path((g.dir + "/vmr_runtime.log").c_str());
        // The first two guest CPU states of the process.
        g.main_number = (int64_t)thread_number(rt_thread_current());
        // join makes the second state exist, and its number be stored, before the fixture loads
        // start.
        std::thread([] { g.second_number = (int64_t)thread_number(rt_thread_current()); }).join();

        rt_load_game_dll(CORE_FIXTURE_MODULE);
        // RTLD_NOLOAD returns a handle only for a library that is already loaded, so this looks up
        // the module that rt_load_game_dll mapped and loads no second copy.
        void *h = dlopen(CORE_FIXTURE_MODULE, RTLD_NOW | RTLD_NOLOAD);
        g.seen = static_cast<uint64_t *>(dlsym(h, "fx_seen"));
        g.module_base = static_cast<uint64_t *>(dlsym(h, "fx_base"));
        testing::internal::CaptureStderr();
        rt_verbose = true;
        rt_load_image(CORE_FIXTURE_IMAGE);
        rt_verbose = false;
        g.load_log = testing::internal::GetCapturedStderr();
    }
};
// Registered during static initialisation, so gtest runs SetUp once per process before any test.
const auto *g_env = testing::AddGlobalTestEnvironment(new core_env);

// Writes bytes to a file of this name in the scratch folder, replacing any earlier file of the
// same name, and returns its path. An empty vector leaves an empty file.
std::string write_file(const char *name, const std::vector<uint8_t> &bytes) {
    std::string path = g.dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

std::vector<uint8_t> read_fixture() {
    std::vector<uint8_t> b;
    FILE *f = fopen(CORE_FIXTURE_IMAGE, "rb");
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back((uint8_t)c);
    fclose(f);
    return b;
}

// memcpy in native byte order, so offsets into the buffer need no alignment.
uint64_t get64(const std::vector<uint8_t> &b, size_t off) {
    uint64_t v;
    memcpy(&v, b.data() + off, 8);
    return v;
}
void put64(std::vector<uint8_t> &b, size_t off, uint64_t v) { memcpy(b.data() + off, &v, 8); }
void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
void put16(std::vector<uint8_t> &b, size_t off, uint16_t v) { memcpy(b.data() + off, &v, 2); }

// File offset of the first section header of a type, for mutating the fixture.
size_t section_of_type(const std::vector<uint8_t> &b, uint32_t type) {
    // In the ELF64 header, e_shoff is at byte 40 and e_shnum at byte 60. Each section header is 64
    // bytes with sh_type at +4. The result 0 means no match; the ELF header itself occupies offset
    // 0, so no section header can sit there.
    uint64_t shoff = get64(b, 40);
    uint16_t shnum;
    memcpy(&shnum, b.data() + 60, 2);
    for (int i = 0; i < shnum; i++) {
        uint32_t t;
        memcpy(&t, b.data() + shoff + 64 * i + 4, 4);
        if (t == type) return shoff + 64 * i;
    }
    return 0;
}
// Scans at most 16 program headers of 56 bytes starting at byte 64 (p_type at +0), without reading
// e_phoff or e_phnum; 0 means not found.
size_t program_header_of_type(const std::vector<uint8_t> &b, uint32_t type) {
    for (int i = 0; i < 16; i++) {
        uint32_t t;
        memcpy(&t, b.data() + 64 + 56 * i, 4);
        if (t == type) return 64 + 56 * i;
    }
    return 0;
}

// Counts overlapping occurrences too, because each search resumes one byte after the previous
// match: "aa" occurs twice in "aaa".
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// ---- loader ----

TEST(Loader, ModuleAndImageAreLoaded) {
    // Eight rows in the fixture module's function table, and an image size that is a multiple of
    // 64 KiB.
    EXPECT_EQ(core_mod.count, 8u);
    EXPECT_EQ(*g.module_base, rt_addr(rt_img.base));
    EXPECT_EQ(rt_img.size % 65536, 0u);
    EXPECT_NE(g.load_log.find("loaded " CORE_FIXTURE_IMAGE " at 0x"), std::string::npos) << g.load_log;
    EXPECT_NE(g.load_log.find("KB), 8 translated functions"), std::string::npos) << g.load_log;
    // The load logs two relocation lines, one counting 8 and one counting 2, and each reports 2
    // relocations to imports.
    EXPECT_NE(g.load_log.find("loader: 8 relocations (2 to imports)"), std::string::npos) << g.load_log;
    EXPECT_NE(g.load_log.find("loader: 2 relocations (2 to imports)"), std::string::npos) << g.load_log;
}

// Works out from the file's own bytes what each relocation should have stored, independently of
// the loader's bookkeeping, and compares that with the loaded memory.
TEST(Loader, EveryRelocationKindStoresItsValue) {
    // Each relocation of the fixture, read back independently, against what its symbol means.
    std::vector<uint8_t> f = read_fixture();
    // dynsym's sh_offset (+24) is where the symbols start. Its sh_link (+40) selects the string
    // section, and that section's sh_offset gives where the names start.
    size_t dynsym = section_of_type(f, 11);
    uint64_t symoff = get64(f, dynsym + 24);
    uint32_t strsec_index;
    memcpy(&strsec_index, f.data() + dynsym + 40, 4);
    uint64_t stroff = get64(f, get64(f, 40) + 64 * strsec_index + 24);
    int seen_types[4] = {};
    for (size_t sec = get64(f, 40); sec < f.size(); sec += 64) {
        uint32_t type;
        memcpy(&type, f.data() + sec + 4, 4);
        if (type != 4) continue; // SHT_RELA
        // Each RELA entry is 24 bytes: r_offset, then r_info (type in the low 32 bits, symbol
        // index in the high 32), then r_addend.
        for (uint64_t r = get64(f, sec + 24); r < get64(f, sec + 24) + get64(f, sec + 32); r += 24) {
            uint64_t where = get64(f, r), info = get64(f, r + 8), addend = get64(f, r + 16);
            uint32_t rtype = (uint32_t)info, sym = (uint32_t)(info >> 32);
            uint32_t name_off;
            memcpy(&name_off, f.data() + symoff + 24 * sym, 4);
            std::string name = (const char *)f.data() + stroff + name_off;
            uint64_t expect;
            // Type 1027 uses no symbol: it stores base + addend. For the unknown import, type 1026
            // stores 0 and other types store just the addend. Every other symbol gives its
            // address, plus the addend except for type 1026.
            if (rtype == 1027)
                expect = B(addend);
            else if (name == "vmr_fixture_missing")
                expect = rtype == 1026 ? 0 : addend;
            else if (name == "__sF")
                expect = 0; // resolved below
            else if (name == "malloc")
                expect = rt_import_addr("malloc");
            else
                expect = rt_symbol(name.c_str()) + (rtype == 1026 ? 0 : addend);
            uint64_t stored = *rt_ptr<uint64_t>(B(where));
            if (name == "__sF")
                EXPECT_EQ(stored, rt_addr(dlsym(RTLD_DEFAULT, "rt_sF"))) << name;
            else
                EXPECT_EQ(stored, expect) << "type " << rtype << " " << name;
            // Maps type 257 to index 0 and 1025..1027 to indices 1..3; the loop below requires
            // each of the four to occur at least once.
            seen_types[rtype == 257 ? 0 : rtype - 1024]++;
        }
    }
    for (int n : seen_types)
        EXPECT_GT(n, 0);
    // hidden_rel holds a pointer into the image, and the int it points to reads 7.
    EXPECT_EQ(**rt_ptr<int *>(rt_symbol("hidden_rel")), 7);
    EXPECT_EQ(*rt_ptr<uint64_t>(rt_symbol("counter_abs")), rt_symbol("counter"));
}

// Exactly one constructor and one destructor entry, pointing to fixture_init and fixture_fini.
TEST(Loader, ConstructorAndDestructorArrays) {
    ASSERT_EQ(rt_img.init_count, 1u);
    ASSERT_EQ(rt_img.fini_count, 1u);
    EXPECT_EQ(*rt_ptr<uint64_t>(B(rt_img.init_array)), rt_symbol("fixture_init"));
    EXPECT_EQ(*rt_ptr<uint64_t>(B(rt_img.fini_array)), rt_symbol("fixture_fini"));
}

// The expected count of 2 shows that repeated lines for the same missing import are not folded
// into one.
TEST(Loader, UnknownImportLogsOncePerRelocation) {
    // One absolute and one jump-slot relocation name the import the table lacks.
    EXPECT_EQ(count_of(g.load_log, "loader: no import named vmr_fixture_missing\n"), 2) << g.load_log;
    EXPECT_EQ(*rt_ptr<uint64_t>(rt_symbol("missing_abs")), 0u);
}

TEST(Loader, SymbolByName) {
    // Only symbols the image defines are found; imports it merely references, such as malloc, give
    // 0 like unknown names do.
    EXPECT_EQ(rt_symbol("no_such_symbol"), 0u);
    EXPECT_EQ(rt_symbol("malloc"), 0u); // undefined symbols are not found
    uint64_t counter = rt_symbol("counter");
    ASSERT_NE(counter, 0u);
    EXPECT_EQ(*rt_ptr<int>(counter), 5);
}

// Inside the image, addresses print as 'symbol+offset (image offset)'. Below the first function
// they print as a bare hex offset, and %#llx prints zero as '0', not '0x0'. Outside the image the
// full address is followed by '(outside image)'.
TEST(Loader, SymbolNameFormats) {
    uint64_t fn = rt_symbol("get_counter");
    uint64_t off = fn - rt_addr(rt_img.base);
    char at[128], inside[128], outside[128], below[64];
    snprintf(at, sizeof at, "get_counter+0 (%#llx)", (unsigned long long)off);
    snprintf(inside, sizeof inside, "get_counter+0x4 (%#llx)", (unsigned long long)(off + 4));
    snprintf(outside, sizeof outside, "%#llx (outside image)", (unsigned long long)B(rt_img.size));
    snprintf(below, sizeof below, "0x10");
    struct {
        uint64_t address;
        const char *expect;
    } cases[] = {
        {fn, at},         {fn + 4, inside}, {B(rt_img.size), outside},
        {B(0x10), below}, {B(0), "0"},      {0, "0 (outside image)"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(rt_symbol_name(c.address), c.expect);
    // Past the last function, the nearest one below still names the address.
    std::string last = rt_symbol_name(B(rt_img.size - 1));
    EXPECT_NE(last.find('+'), std::string::npos) << last;
}

// ---- names from the static symbol table ----

// In a child process: loads a library built from fixtures/core/symtab.c and prints the name of
// the fourth byte of each of its functions, noting whether the crash handler's formatter, which
// scans the table before rt_symbol_name has indexed it, said the same.
void print_symtab_names(const std::string &path) {
    // Runs in a death-test child, so the extra image replaces rt_img only in that child.
    rt_load_image(path.c_str());
    const uint64_t *targets = rt_ptr<uint64_t>(rt_symbol("symtab_targets"));
    const char *labels[] = {"local", "hidden", "first", "last"};
    char scanned[4][512];
    for (int i = 0; i < 4; i++)
        core_symbol_name_into(scanned[i], sizeof scanned[i], targets[i] + 4);
    for (int i = 0; i < 4; i++) {
        const char *name = rt_symbol_name(targets[i] + 4);
        fprintf(stderr, "%s: %s %s\n", labels[i], name,
                strcmp(name, scanned[i]) ? scanned[i] : "(scan agrees)");
    }
    // _exit skips atexit handlers and gtest's teardown in the child, so only the stderr lines and
    // the exit code reach the parent.
    _exit(0);
}

// Death-test patterns are regular expressions, so '+', '(' and ')' are escaped, and the image
// offsets, which depend on the layout, match [0-9a-f]+.
const char *const kStaticNames = "local: local_step\\+0x4 \\(0x[0-9a-f]+\\) \\(scan agrees\\)\n"
                                 "hidden: hidden_step\\+0x4 \\(0x[0-9a-f]+\\) \\(scan agrees\\)\n"
                                 "first: first_export\\+0x4 \\(0x[0-9a-f]+\\) \\(scan agrees\\)\n"
                                 "last: last_export\\+0x4 \\(0x[0-9a-f]+\\) \\(scan agrees\\)\n";
// Without the static table the two inner functions are named after the exported one before them.
const char *const kExportedNames = "local: first_export\\+0x[0-9a-f]+ \\(0x[0-9a-f]+\\) \\(scan agrees\\)\n"
                                   "hidden: first_export\\+0x[0-9a-f]+ \\(0x[0-9a-f]+\\) \\(scan agrees\\)\n"
                                   "first: first_export\\+0x4 \\(0x[0-9a-f]+\\) \\(scan agrees\\)\n"
                                   "last: last_export\\+0x4 \\(0x[0-9a-f]+\\) \\(scan agrees\\)\n";

TEST(SymbolNamesDeathTest, StaticFunctionsAreNamedUnlessStripped) {
    EXPECT_EXIT(print_symtab_names(CORE_FIXTURE_SYMTAB), testing::ExitedWithCode(0), kStaticNames);
    EXPECT_EXIT(print_symtab_names(CORE_FIXTURE_STRIPPED), testing::ExitedWithCode(0), kExportedNames);
}

// A damaged static symbol table costs only the names it would give: one log line, no crash.
TEST(SymbolNamesDeathTest, DamagedStaticTableIsIgnored) {
    // A fresh copy of the library built with a static symbol table, which each case below damages
    // in one field.
    std::vector<uint8_t> good;
    {
        FILE *f = fopen(CORE_FIXTURE_SYMTAB, "rb");
        ASSERT_NE(f, nullptr);
        for (int c; (c = fgetc(f)) != EOF;)
            good.push_back((uint8_t)c);
        fclose(f);
    }
    // Section type 2 is the static symbol table. Its sh_link selects the string section, found by
    // stepping 64 bytes per header from e_shoff.
    size_t symtab = section_of_type(good, 2);
    ASSERT_NE(symtab, 0u);
    uint64_t sym_off = get64(good, symtab + 24), shoff = get64(good, 40);
    uint32_t link;
    uint16_t shnum;
    memcpy(&link, good.data() + symtab + 40, 4);
    memcpy(&shnum, good.data() + 60, 2);
    size_t strsec = shoff + 64 * link;
    uint64_t str_off = get64(good, strsec + 24);
    // Where local_step's name starts in the string table.
    uint64_t local_name = 0;
    // Looks through the symbols (24 bytes each, st_name first) for local_step and keeps its
    // string-table offset, so one case can end the table just before that name's terminator.
    for (uint64_t e = sym_off; e < sym_off + get64(good, symtab + 32); e += 24) {
        uint32_t name;
        memcpy(&name, good.data() + e, 4);
        if (strcmp((const char *)good.data() + str_off + name, "local_step") == 0) local_name = name;
    }
    ASSERT_NE(local_name, 0u);
    // Every rejection logs this prefix; the '(.*\n)*' in each pattern skips any lines before the
    // names the child prints.
    const std::string ignored = "loader: .*: ignoring the static symbol table \\(section [0-9]+\\): ";
    // Each change puts one field just past a limit. For example, sh_size = file size - sh_offset +
    // 1 ends the table one byte beyond the file, while exactly file size - sh_offset must still
    // give every name.
    struct mutation {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> change;
        std::string output;
    } cases[] = {
        {"symbols one byte past the end", [&](auto &b) { put64(b, symtab + 32, b.size() - sym_off + 1); },
         ignored + "its sh_offset \\+ sh_size runs past the end of the file\n(.*\n)*" + kExportedNames},
        {"symbols from past the end", [&](auto &b) { put64(b, symtab + 24, b.size() + 24); },
         ignored + "its sh_offset \\+ sh_size runs past the end of the file\n(.*\n)*" + kExportedNames},
        {"sh_link one past the sections", [&](auto &b) { put32(b, symtab + 40, shnum); },
         ignored + "its sh_link names no section\n(.*\n)*" + kExportedNames},
        {"strings one byte past the end", [&](auto &b) { put64(b, strsec + 32, b.size() - str_off + 1); },
         ignored + "its string table runs past the end of the file\n(.*\n)*" + kExportedNames},
        // The last byte of the file still belongs to the string table: nothing is lost.
        {"strings up to the end", [&](auto &b) { put64(b, strsec + 32, b.size() - str_off); }, kStaticNames},
        // The table ends just before local_step's terminator: that name and the later ones
        // (hidden_step's among them) are not terminated inside it and are passed over.
        {"name without its terminator",
         [&](auto &b) { put64(b, strsec + 32, local_name + strlen("local_step")); }, kExportedNames},
    };
    // Each case starts from an unchanged copy, so damages never combine. The same path is
    // rewritten each time, and each check runs in its own child.
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        std::string path = write_file("symtab.so", bytes);
        EXPECT_EXIT(print_symtab_names(path), testing::ExitedWithCode(0), c.output) << c.name;
    }
}

// Image sizes round up to the next multiple of 65536. For example, 200000 needs four blocks,
// 262144, since three give only 196608.
TEST(Loader, ImageSizeRoundsUpTo64K) {
    struct {
        uint64_t memsz, expect;
    } cases[] = {{65536, 65536}, {65537, 131072}, {200000, 262144}};
    for (const auto &c : cases) {
        elf_spec spec;
        spec.memsz = c.memsz;
        std::string path = write_file("round.so", elf_build(spec).bytes);
        // Loaded in a child, so the parent's rt_img, which the other tests use, stays the
        // fixture's.
        EXPECT_EXIT(
            {
                rt_load_image(path.c_str());
                _exit(rt_img.size == c.expect ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.memsz;
    }
}

TEST(Loader, JumpSlotIgnoresItsAddendAndSymbolZeroIsNull) {
    elf_spec spec;
    spec.data_size = 32;
    spec.syms = {{"target", 0x40, 5, 2}};
    // A first build only reports where the data section lands, so the relocations of the second
    // build can point into it.
    elf_out probe = elf_build(spec);
    uint64_t d = probe.data_offset;
    spec.plt = {{d, 1026, 1, 0x1234}};
    // The 1026 slot must hold B(0x40) with its 0x1234 ignored. The 257 entry gives target plus
    // addend, B(0x50). Symbol 0 contributes nothing, leaving the plain addend 0x99, and 1027 gives
    // B(0x77).
    spec.rela = {{d + 8, 257, 1, 0x10}, {d + 16, 257, 0, 0x99}, {d + 24, 1027, 0, 0x77}};
    std::string path = write_file("addend.so", elf_build(spec).bytes);
    EXPECT_EXIT(
        {
            rt_load_image(path.c_str());
            uint64_t *v = rt_ptr<uint64_t>(B(d));
            bool ok = v[0] == B(0x40) && v[1] == B(0x50) && v[2] == 0x99 && v[3] == B(0x77);
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A malformed file is rejected with a message naming what is wrong, never a crash.
TEST(LoaderDeathTest, MalformedFilesAreRejected) {
    // The fields these cases patch: the dynamic symbol section, the first RELA section and the
    // dynamic program header (type 2) of the good fixture.
    std::vector<uint8_t> good = read_fixture();
    size_t dynsym = section_of_type(good, 11);
    size_t rela = section_of_type(good, 4);
    size_t dyn_ph = program_header_of_type(good, 2);
    ASSERT_TRUE(dynsym && rela && dyn_ph);
    // The cut sizes reach each structure in turn: under 4 bytes fails the magic check, 40 bytes
    // cuts the 64-byte header, 100 bytes cuts the program headers that start at 64, and 1000 bytes
    // cuts a segment's bytes. Offset 64 + 56 is program header 1, with p_offset at +8 and p_memsz
    // at +40.
    struct mutation {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> change;
        const char *message;
    } cases[] = {
        {"empty", [](auto &b) { b.resize(0); }, "is not a 64-bit ELF file"},
        {"cut at 3", [](auto &b) { b.resize(3); }, "is not a 64-bit ELF file"},
        {"cut at 40", [](auto &b) { b.resize(40); }, "the ELF header is cut short \\(40 of 64 bytes\\)"},
        {"cut at 100", [](auto &b) { b.resize(100); },
         "the program headers \\(e_phoff 0x40.*run past the end of the file"},
        {"cut at 1000", [](auto &b) { b.resize(1000); },
         "program header [0-9]+: p_offset .* runs past the end of the file"},
        {"cut before the section headers", [](auto &b) { b.resize(get64(b, 40) + 10); },
         "the section headers \\(e_shoff .* run past the end of the file"},
        {"cut at the end", [](auto &b) { b.resize(b.size() - 1); },
         "the section headers .* run past the end"},
        {"32-bit class", [](auto &b) { b[4] = 1; }, "is not a 64-bit ELF file"},
        {"bad magic", [](auto &b) { b[1] = 'X'; }, "is not a 64-bit ELF file"},
        {"e_phoff past the end", [](auto &b) { put64(b, 32, 1ull << 40); },
         "the program headers \\(e_phoff 0x10000000000"},
        {"small e_phentsize", [](auto &b) { put16(b, 54, 20); }, "e_phentsize 20 is smaller"},
        {"e_shoff past the end", [](auto &b) { put64(b, 40, b.size()); }, "the section headers \\(e_shoff"},
        {"p_offset past the end", [=](auto &b) { put64(b, 64 + 56 + 8, b.size()); },
         "program header 1: p_offset"},
        {"huge p_memsz", [=](auto &b) { put64(b, 64 + 56 + 40, ~0ull >> 1); },
         "program header 1: .* is too large"},
        {"no dynamic segment", [=](auto &b) { put32(b, dyn_ph, 0); }, "there is no dynamic segment"},
        {"dynamic segment outside the image", [=](auto &b) { put64(b, dyn_ph + 16, 1ull << 30); },
         "no end tag inside the image"},
        {"no dynamic symbol table", [=](auto &b) { put32(b, dynsym + 4, 0); }, "no dynamic symbol table"},
        {"symbols past the end", [=](auto &b) { put64(b, dynsym + 24, b.size() - 8); },
         "\\(dynamic symbols\\): sh_offset .* runs past the end of the file"},
        {"sh_link out of range", [=](auto &b) { put32(b, dynsym + 40, 999); },
         "sh_link 999 names no section"},
        {"st_name out of range", [=](auto &b) { put32(b, get64(b, dynsym + 24) + 24, 0x7fffffff); },
         "dynamic symbol 1: st_name 0x7fffffff"},
        {"r_offset past the image", [=](auto &b) { put64(b, get64(b, rela + 24), 1ull << 36); },
         "DT_RELA entry 0: r_offset 0x1000000000 lies outside the image"},
        {"unknown relocation type", [=](auto &b) { put32(b, get64(b, rela + 24) + 8, 9999); },
         "loader: unsupported relocation type 9999 at 0x"},
        {"symbol index past the table",
         [=](auto &b) {
             // Finds the first relocation that is not type 1027, the type whose expected value
             // uses no symbol, and sets its symbol index, the high half of r_info at +12, to 5000.
             uint64_t r = get64(b, rela + 24);
             for (uint64_t e = r; e < r + get64(b, rela + 32); e += 24)
                 if ((uint32_t)get64(b, e + 8) != 1027) {
                     put32(b, e + 12, 5000);
                     break;
                 }
         },
         "symbol index 5000 is past the dynamic symbol table"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        std::string path = write_file("bad.so", bytes);
        // Every rejection exits with code 3 after a 'FATAL:' line naming the fault.
        EXPECT_EXIT(rt_load_image(path.c_str()), testing::ExitedWithCode(3),
                    std::string("FATAL: .*") + c.message)
            << c.name;
    }
    // The path itself is checked too: a missing file, a folder and a device each get a message of
    // their own.
    EXPECT_EXIT(rt_load_image((g.dir + "/absent.so").c_str()), testing::ExitedWithCode(3),
                "FATAL: cannot open .*absent.so");
    EXPECT_EXIT(rt_load_image(g.dir.c_str()), testing::ExitedWithCode(3),
                "FATAL: cannot read " + g.dir + ": it is a folder, not a file");
    EXPECT_EXIT(rt_load_image("/dev/zero"), testing::ExitedWithCode(3),
                "FATAL: cannot read /dev/zero: it is a special file, not a file");
}

// A module cut short is refused before the system loader maps it (where it would fault), with
// the reason and the hint to install again; cut at its last mapped byte it still loads.
TEST(LoaderDeathTest, ModuleCutShortIsRefusedBeforeLoading) {
    std::vector<uint8_t> module;
    {
        FILE *f = fopen(CORE_FIXTURE_MODULE, "rb");
        ASSERT_NE(f, nullptr);
        for (int c; (c = fgetc(f)) != EOF;)
            module.push_back((uint8_t)c);
        fclose(f);
    }
    // The end of the last loadable segment's file bytes.
    uint64_t mapped_end = 0, phoff = get64(module, 32);
    uint16_t phnum;
    memcpy(&phnum, module.data() + 56, 2);
    // mapped_end is the largest p_offset (+8) + p_filesz (+32) over the loadable (type 1) program
    // headers, each 56 bytes from e_phoff.
    for (int i = 0; i < phnum; i++) {
        uint32_t type;
        memcpy(&type, module.data() + phoff + 56 * i, 4);
        if (type == 1)
            mapped_end =
                std::max(mapped_end, get64(module, phoff + 56 * i + 8) + get64(module, phoff + 56 * i + 32));
    }
    ASSERT_GT(mapped_end, 64u);
    ASSERT_LE(mapped_end, module.size());
    // Exactly mapped_end bytes still loads, while one byte less already fails with the segment
    // message. 100 bytes hold the 64-byte header but not all the program headers, and 10 bytes
    // fall short of the header itself.
    struct {
        size_t keep;
        const char *why; // null: loads
    } cases[] = {
        {mapped_end, nullptr},
        {mapped_end - 1, "the file is cut short: segment [0-9]+ ends at byte [0-9]+, past its [0-9]+ bytes"},
        {mapped_end / 2,
         "the file is cut short: segment [0-9]+ ends at byte [0-9]+, past its [0-9]+ bytes"},
        {100, "the file is cut short: its program headers end past its 100 bytes"},
        {10, "the file is cut short: 10 of at least 64 bytes"},
        {0, "the file is empty"},
    };
    for (const auto &c : cases) {
        std::string path = write_file(("cut_" + std::to_string(c.keep) + ".so").c_str(),
                                      std::vector<uint8_t>(module.begin(), module.begin() + (long)c.keep));
        // The expected message names the path and the reason in parentheses, with the reinstall
        // hint after it.
        if (c.why)
            EXPECT_EXIT(rt_load_game_dll(path.c_str()), testing::ExitedWithCode(3),
                        "FATAL: cannot load the game code " + path + " \\(" + c.why +
                            "\\)\\. Install the game again from its APK\\.")
                << c.keep;
        else
            EXPECT_EXIT(
                {
                    rt_load_game_dll(path.c_str());
                    exit(0);
                },
                testing::ExitedWithCode(0), "")
                << c.keep;
    }
}

TEST(LoaderDeathTest, ModuleWithoutTheInterfaceIsRejected) {
    EXPECT_EXIT(rt_load_game_dll((g.dir + "/absent.so").c_str()), testing::ExitedWithCode(3),
                "FATAL: cannot load the game code .*absent.so \\(");
    // A shared library that is not a translated module: the C library itself.
    EXPECT_EXIT(rt_load_game_dll("libm.so.6"), testing::ExitedWithCode(3),
                "FATAL: libm.so.6 is not a Vellumoor Recomp game build");
    // Two rows at the same offset fail at row 1, so the rows must be strictly ascending:
    // duplicates are refused as well as descending order.
    vmr_fn_row rows[] = {{0x10, nullptr}, {0x10, nullptr}};
    EXPECT_EXIT(core_module_attach(rows, 2, nullptr, "dup"), testing::ExitedWithCode(3),
                "FATAL: dup: the function table is not in ascending offset order at row 1");
}

// ---- imports and thunks ----

TEST(Imports, TableIsSortedAndBoundInOrder) {
    // 269 imports. A strcmp < 0 between every pair of neighbours means the names are strictly
    // ascending, so none appears twice.
    ASSERT_EQ(rt_import_count, 269);
    for (int i = 1; i < rt_import_count; i++)
        EXPECT_LT(strcmp(rt_imports[i - 1].name, rt_imports[i].name), 0);
    // The loader bound the imports before anything else made a thunk: slots 0..268 in order.
    for (int i = 0; i < rt_import_count; i++)
        EXPECT_EQ(rt_import_addr(rt_imports[i].name), vmr_thunks.region + 16 * i) << rt_imports[i].name;
    // Unknown names and the empty name map to no thunk.
    EXPECT_EQ(rt_import_addr("vmr_fixture_missing"), 0u);
    EXPECT_EQ(rt_import_addr(""), 0u);
    // The thunk of longjmp resolves to its host implementation imp_longjmp.
    EXPECT_EQ(rt_lookup(rt_import_addr("longjmp")), (vmr_fn)imp_longjmp);
}

// Every import has its own host implementation: none is left bound to the placeholder.
TEST(Imports, EveryImportHasAShim) {
    // Gathers every import without a shim into one comma-separated list, so a single failure names
    // all of them.
    std::string missing;
    for (int i = 0; i < rt_import_count; i++)
        if (!rt_imports[i].shim) missing += std::string(missing.empty() ? "" : ", ") + rt_imports[i].name;
    EXPECT_EQ(missing, "");
    for (int i = 0; i < rt_import_count; i++)
        EXPECT_NE(rt_lookup(rt_import_addr(rt_imports[i].name)), (vmr_fn)core_placeholder_shim)
            << rt_imports[i].name;
}

TEST(ImportsDeathTest, PlaceholderStopsNamingTheImport) {
    // Every row without a shim is bound to the placeholder; once all shims exist, a thunk of its own
    // still shows what a guest call to such an import does.
    uint64_t thunk = 0;
    const char *name = "vmr_fixture_import";
    // When every row has a shim, the loop finds none, and a new thunk bound to
    // core_placeholder_shim is made under the name vmr_fixture_import.
    for (int i = 0; i < rt_import_count && !thunk; i++)
        if (!rt_imports[i].shim) {
            name = rt_imports[i].name;
            thunk = rt_import_addr(name);
            EXPECT_EQ(rt_lookup(thunk), (vmr_fn)core_placeholder_shim);
        }
    if (!thunk) thunk = rt_thunk(core_placeholder_shim, name);
    // The lr in the message is x30 shown as an image offset: B(0x208) prints as 0x208.
    EXPECT_EXIT(
        {
            vmr_cpu *s = rt_thread_current();
            s->x[30] = B(0x208);
            vmr_call_indirect(s, thunk);
        },
        testing::ExitedWithCode(3),
        std::string("FATAL: the guest called ") + name +
            ", which has no host implementation yet \\(lr 0x208\\)");
}

vmr_cpu *g_shim_state;
uint64_t g_shim_address, g_shim_x0;
// Shim used throughout these tests: it records the CPU state, the thunk address it was reached
// through and the incoming x0, and returns 77 in x0.
void record_shim(vmr_cpu *s, uint64_t address) {
    g_shim_state = s;
    g_shim_address = address;
    g_shim_x0 = s->x[0];
    s->x[0] = 77;
}

TEST(Thunks, LookupBoundaries) {
    uint64_t thunk = rt_thunk(record_shim, "record");
    uint64_t region = vmr_thunks.region;
    uint64_t count = core_thunks.count.load();
    // The thunk just made is the newest, so it sits in slot count - 1 of the 16-byte slots.
    ASSERT_EQ(thunk, region + 16 * (count - 1));
    const vmr_fn_row *table = core_mod.table;
    // rt_lookup gives a function only at an exact entry: the table rows at 0x100 and 0x600 (rows 0
    // and 6), or a thunk slot already made. Addresses inside a function, a half-slot, a slot not
    // yet made, and anything outside the image or the region give null.
    struct {
        uint64_t address;
        vmr_fn expect;
    } cases[] = {
        {B(0x100), table[0].fn},
        {B(0x600), table[6].fn},
        {B(0x104), nullptr}, // inside a function, not at its entry
        {B(0xff), nullptr},
        {B(0), nullptr},
        {rt_addr(rt_img.base) - 0x100, nullptr},
        {B(rt_img.size) + 0x100, nullptr},
        {thunk, record_shim},
        {thunk + 8, nullptr},  // not a multiple of 16
        {thunk + 16, nullptr}, // beyond the last slot made
        {region + CORE_THUNK_REGION, nullptr},
        {region - 16, nullptr},
        {0, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rt_lookup(c.address), c.expect) << std::hex << c.address;
}

TEST(Thunks, IndexAgreesWithBinarySearch) {
    // Large tables, checked at every entry and at the addresses around each: functions packed 4
    // bytes apart (full buckets), at random distances, far apart (wider buckets), and spread too
    // far apart in host memory for the compact slots.
    const vmr_fn_row *saved_table = core_mod.table;
    uint32_t saved_count = core_mod.count;
    vmr_set_image_base_fn saved_base = core_mod.set_base;
    uint64_t saved_size = rt_img.size;
    struct layout {
        const char *name;
        int count, min_gap, max_gap;
        bool spread;
    } layouts[] = {
        {"packed", 6000, 4, 4, false},
        {"random", 5000, 4, 160, false},
        {"far apart", 700, 4096, 65536, false},
        {"spread", 5000, 4, 160, true},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        std::vector<vmr_fn_row> rows;
        uint64_t off = 0;
        // Seeding with 7 makes every layout's offsets the same on every run.
        srand(7);
        for (int i = 0; i < l.count; i++) {
            // Each gap is min_gap plus a multiple of 4 up to max_gap. For 'random' that is 4 + 4 *
            // (0..39), which gives 4 to 160.
            off += l.min_gap + 4 * (rand() % ((l.max_gap - l.min_gap) / 4 + 1));
            vmr_fn fn = i % 2 ? record_shim : imp_longjmp;
            // Never called: the lookups only compare them.
            if (l.spread)
                fn = reinterpret_cast<vmr_fn>((uintptr_t)(i % 2 ? 0x1000 : 0x7f0000000000) + 16 * i);
            // Every 97th row, row 0 included, has no function; rows[97] is checked for that below.
            rows.push_back({off, i % 97 == 0 ? nullptr : fn});
        }
        core_module_attach(rows.data(), (uint32_t)rows.size(), nullptr, "layout");
        // fast_rows is set exactly for the spread layout.
        EXPECT_EQ(core_mod.fast_rows, l.spread);
        // The image size is stretched over the table without memory behind it, so the thunk region
        // may lie inside that range: the index is asked directly, without rt_lookup's thunk test.
        rt_img.size = off + 64;
        int mismatches = 0;
        uint64_t step = l.min_gap >= 4096 ? 4 : 2;
        // Steps of 2 bytes, or 4 when functions are at least 4096 apart. In those far-apart
        // layouts, only the first 64 bytes of each 4096-byte block are probed before the loop
        // jumps 4032 ahead.
        for (uint64_t a = 0; a < off + 64; a += (a % 4096 < 64 || l.min_gap < 4096) ? step : 4096 - 64)
            if (core_resolve_image(B(a)) != core_module_search(a)) mismatches++;
        // Around every row: the entry itself, one byte and four bytes in, and four bytes before.
        for (const vmr_fn_row &r : rows)
            for (uint64_t a : {r.offset, r.offset + 1, r.offset + 4, r.offset - 4})
                if (core_resolve_image(B(a)) != core_module_search(a)) mismatches++;
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(core_resolve_image(B(rows[1].offset)), rows[1].fn);
        EXPECT_EQ(core_resolve_image(B(rows[97].offset)), nullptr);
        // Slots for about 1.06 times the functions, rounded up to a power of two, doubled once more
        // at worst (4-byte functions fill buckets to the brim): bounded by a small multiple of a
        // plain array of function pointers.
        EXPECT_LE(core_mod.fast_bytes, 4 * 8 * rows.size() + 8192);
    }
    // Restores the size and reattaches the fixture table, then checks that lookups find fixture
    // row 0 again.
    rt_img.size = saved_size;
    core_module_attach(saved_table, saved_count, saved_base, "fixture");
    EXPECT_EQ(rt_lookup(B(0x100)), saved_table[0].fn);
}

TEST(Thunks, IndirectAndImportCallsToThunkPassItsAddress) {
    uint64_t thunk = rt_thunk(record_shim, "record");
    // From both fixture callers, the shim receives the CPU state, the thunk address and the
    // argument 42, and its 77 comes back as the result.
    for (uint64_t caller : {B(0x200), B(0x700)}) {
        g_shim_state = nullptr;
        EXPECT_EQ(rt_call(caller, 2, thunk, (uint64_t)42), 77u);
        EXPECT_EQ(g_shim_state, rt_thread_current());
        EXPECT_EQ(g_shim_address, thunk);
        EXPECT_EQ(g_shim_x0, 42u);
    }
    // An import call that does not reach a thunk goes on to the image as an indirect call does.
    EXPECT_EQ(rt_call(B(0x700), 3, B(0x100), (uint64_t)5, (uint64_t)6), 11u);
}

// Filled to its last slot, the table still resolves that slot; the next thunk stops the program.
TEST(ThunksDeathTest, FullTableStopsAtTheNextThunk) {
    // Runs in a child, so the parent's thunk table is not used up. 'full' is printed before the
    // overflowing call, so the pattern shows both that filling worked and that the next thunk is
    // fatal.
    EXPECT_EXIT(
        {
            uint64_t last = 0;
            while (core_thunks.count.load() < CORE_THUNK_SLOTS)
                last = rt_thunk(record_shim, "fill");
            bool ok = last == vmr_thunks.region + 16 * (CORE_THUNK_SLOTS - 1) &&
                      rt_lookup(last) == record_shim && rt_lookup(last + 16) == nullptr;
            fprintf(stderr, ok ? "full\n" : "the last slot is wrong\n");
            rt_thunk(record_shim, "one too many");
            exit(0);
        },
        testing::ExitedWithCode(3), "^full\n.*FATAL: too many thunks");
}

TEST(ThunksDeathTest, ImportCallsOutsideMadeThunksStop) {
    uint64_t thunk = rt_thunk(record_shim, "record");
    // Just past the last thunk made, halfway into it, the region's end and a low address: none of
    // these is a made thunk.
    for (uint64_t target : {thunk + 16, thunk + 8, vmr_thunks.region + CORE_THUNK_REGION, (uint64_t)0x10})
        EXPECT_EXIT(
            {
                rt_thread_current()->x[30] = 0;
                rt_call(B(0x700), 1, target);
            },
            testing::ExitedWithCode(3), "FATAL: indirect call to unknown address ")
            << std::hex << target;
}

// ---- guest calls ----

TEST(Calls, RegisterBehaviour) {
    vmr_cpu *s = rt_thread_current();
    for (int i = 0; i < 10; i++)
        s->x[i] = 100 + i;
    s->x[30] = 0x5555;
    // The function at 0x100 returns x0 + x1: 100 + 101 = 201 with count 0, 1 + 2 = 3 with ten
    // arguments, and 5 + 6 = 11 through rt_call_cpu.
    uint64_t sp = s->sp;
    // Count 0: every argument register as it was.
    EXPECT_EQ(rt_call(B(0x100), 0), 201u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(g.seen[i], 100u + i) << i;
    EXPECT_EQ(g.seen[10], 0u); // the guest sees a zero return address
    EXPECT_EQ(s->x[30], 0x5555u);
    // Count 10: only eight are copied; x8 and x9 keep their values.
    for (int i = 0; i < 10; i++)
        s->x[i] = 100 + i;
    EXPECT_EQ(rt_call(B(0x100), 10, (uint64_t)1, (uint64_t)2, (uint64_t)3, (uint64_t)4, (uint64_t)5,
                      (uint64_t)6, (uint64_t)7, (uint64_t)8, (uint64_t)9, (uint64_t)10),
              3u);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(g.seen[i], (uint64_t)i + 1) << i;
    EXPECT_EQ(g.seen[8], 108u);
    EXPECT_EQ(g.seen[9], 109u);
    EXPECT_EQ(s->x[30], 0x5555u);
    EXPECT_EQ(s->sp, sp);
    // rt_call_cpu works on the state given.
    vmr_cpu other = *s;
    // other is a copy of the thread's state; rt_call_cpu runs the call on that copy.
    other.x[0] = 5;
    other.x[1] = 6;
    other.x[30] = 0x77;
    rt_call_cpu(&other, B(0x100));
    EXPECT_EQ(other.x[0], 11u);
    EXPECT_EQ(other.x[30], 0x77u);
}

TEST(CallsDeathTest, UnknownTargetsStop) {
    // A direct call that lands on no entry names the offset: 0x104 lies inside a function.
    EXPECT_EXIT(rt_call(B(0x104), 0), testing::ExitedWithCode(3),
                "FATAL: call to unknown guest address 0x104\n");
    EXPECT_EXIT(
        {
            rt_thread_current()->x[30] = 0;
            rt_call(B(0x200), 1, B(0x10));
        },
        testing::ExitedWithCode(3), "FATAL: indirect call to unknown address 0x10 \\(lr 0x208\\)");
}

TEST(Calls, GuestThreadStates) {
    EXPECT_EQ(g.main_number, 1001);
    EXPECT_EQ(g.second_number, 1002);
    vmr_cpu *mine = rt_thread_current();
    // rt_thread_peek returns an existing state without creating one. A new thread peeks null until
    // rt_thread_current makes its state.
    EXPECT_EQ(rt_thread_peek(), mine);
    vmr_cpu *theirs = nullptr, *peeked = mine;
    std::thread([&] {
        peeked = rt_thread_peek();
        theirs = rt_thread_current();
    }).join();
    EXPECT_EQ(peeked, nullptr);
    ASSERT_NE(theirs, mine);
    for (vmr_cpu *s : {mine, theirs}) {
        // Each state's thread area starts with its own address, and tpidr equals it. The stack is
        // 8 MiB (8 * 1024 * 1024), the exclusive-access address is all ones, and word 5 is
        // non-zero and the same on both threads.
        uint64_t *area = rt_ptr<uint64_t>(s->thread_area);
        EXPECT_EQ(area[0], s->thread_area);
        EXPECT_EQ(s->tpidr, s->thread_area);
        EXPECT_EQ(s->stack_size, 8388608u);
        EXPECT_EQ(s->excl_addr, ~0ull);
        EXPECT_EQ(area[5], rt_ptr<uint64_t>(mine->thread_area)[5]);
        EXPECT_NE(area[5], 0u);
    }
    // The starting sp is the stack top rounded down to 16 bytes, minus 64. For example, base
    // 0x10000 gives top 0x810000 and sp 0x80ffc0.
    EXPECT_EQ(theirs->sp, ((theirs->stack_base + theirs->stack_size) & ~15ull) - 64);
    // Higher than 1002, because the main thread and SetUp's thread took 1001 and 1002 before this
    // thread's state existed.
    EXPECT_GT(thread_number(theirs), 1002u);
}

TEST(Calls, GuestErrno) {
    struct {
        int host, guest;
    } cases[] = {
#if defined(__APPLE__)
        {2, 2},
        {63, 36},
        {78, 38},
        {66, 39},
        {0, 0},
#else
        {2, 2},
        {63, 63},
        {36, 36},
        {0, 0},
#endif
    };
    // The host errno is translated into the guest's number and stored in the thread's guest_errno.
    // On Apple hosts some values differ (host 63 becomes 36); on other hosts the values pass
    // through unchanged.
    for (const auto &c : cases) {
        rt_set_errno(c.host);
        EXPECT_EQ(*rt_errno_ptr(), c.guest) << c.host;
        EXPECT_EQ(rt_thread_current()->guest_errno, c.guest);
    }
}

// ---- traps ----

TEST(TrapsDeathTest, StopsNameGuestCode) {
    uint64_t fn = rt_symbol("get_counter"), off = fn - rt_addr(rt_img.base);
    char at[64];
    // An address inside get_counter prints as 'get_counter+0x8 (offset)'. with_lr puts B(0x20) in
    // x30, which prints as 'lr 0x20'.
    snprintf(at, sizeof at, "get_counter\\+0x8 \\(%#llx\\)", (unsigned long long)off + 8);
    auto with_lr = [] {
        vmr_cpu *s = rt_thread_current();
        s->x[30] = B(0x20);
        return s;
    };
    EXPECT_EXIT(vmr_brk(with_lr(), 0x3e8, fn + 8), testing::ExitedWithCode(3),
                std::string("FATAL: guest trap \\(brk #0x3e8\\) at ") + at + ", lr 0x20\n");
    EXPECT_EXIT(vmr_fell_off(with_lr(), fn + 8), testing::ExitedWithCode(3),
                std::string("FATAL: guest code ran past the end of a function at ") + at + ", lr 0x20\n");
    EXPECT_EXIT(vmr_unhandled(with_lr(), fn + 8, "svc #0"), testing::ExitedWithCode(3),
                std::string("FATAL: unhandled guest operation 'svc #0' at ") + at + ", lr 0x20\n");
    EXPECT_EXIT(imp_setjmp(with_lr(), 0), testing::ExitedWithCode(3),
                "FATAL: setjmp called through a function pointer is not supported \\(lr 0x20\\)");
}

TEST(Traps, SystemRegistersAndThrowHook) {
    vmr_cpu *s = rt_thread_current();
    testing::internal::CaptureStderr();
    // Unknown system registers are not fatal: a read returns 0, and both the read and the write
    // are logged.
    EXPECT_EQ(vmr_read_sysreg(s, 0x5e82), 0u);
    vmr_write_sysreg(s, 0x5a20, 0x1234);
    struct {
        uint64_t vtable;
        const char *name;
    } type_info = {0, "St13runtime_error"};
    s->x[1] = rt_addr(&type_info);
    s->x[30] = B(0x10);
    vmr_hook_cxa_throw(s);
    s->x[1] = 0;
    vmr_hook_cxa_throw(s);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "read of unknown system register 0x5e82\n"
                   "write of unknown system register 0x5a20 = 0x1234\n"
                   "C++ exception thrown: St13runtime_error, from 0x10\n"
                   "C++ exception thrown: ?, from 0x10\n");
}

// ---- guest setjmp and longjmp ----

TEST(SetJmp, LongjmpResumesWithItsValue) {
    uint64_t lj = rt_import_addr("longjmp");
    uint64_t buf[32];
    vmr_cpu *s = rt_thread_current();
    // A longjmp value of 0 resumes with 1, and only the low 32 bits count, so 0x100000002 resumes
    // with 2.
    struct {
        uint64_t value, expect;
    } cases[] = {{5, 5}, {0, 1}, {0xffffffff, 0xffffffff}, {0x100000002ull, 2}};
    for (const auto &c : cases) {
        s->x[19] = 0;
        s->x[30] = 0x4242;
        uint64_t sp = s->sp;
        EXPECT_EQ(rt_call(B(0x400), 3, rt_addr(buf), c.value, lj), c.expect) << c.value;
        EXPECT_EQ(s->x[19], 7u); // restored to its value at the setjmp
        EXPECT_EQ(s->sp, sp);
    }
}

TEST(SetJmp, SameBufferReusesItsSlotAndResumesTheLaterSite) {
    uint64_t lj = rt_import_addr("longjmp");
    uint64_t buf[32];
    vmr_cpu *s = rt_thread_current();
    EXPECT_EQ(rt_call(B(0x480), 3, rt_addr(buf), (uint64_t)9, lj), 2009u);
    EXPECT_EQ(s->x[1], 1u); // both sites took the same slot
    EXPECT_EQ(s->x[19], 2u);
}

TEST(SetJmp, SlotsAreTakenRoundRobin) {
    // On a fresh thread: 64 buffers take slots 0..63, the 65th takes over slot 0.
    std::vector<int32_t> got;
    bool first_lost = false;
    std::thread([&] {
        vmr_cpu *s = rt_thread_current();
        // Static, 66 buffers of 4 words, so every buffer address stays valid for the whole thread.
        static uint64_t bufs[66][4];
        for (int i = 0; i < 65; i++) {
            s->x[0] = rt_addr(bufs[i]);
            got.push_back(vmr_gsetjmp(s));
        }
        s->x[0] = rt_addr(bufs[64]);
        got.push_back(vmr_gsetjmp(s)); // known again: same slot
        s->x[0] = rt_addr(bufs[1]);
        got.push_back(vmr_gsetjmp(s));
        s->x[0] = rt_addr(bufs[65]);
        got.push_back(vmr_gsetjmp(s)); // the 66th distinct buffer takes slot 1
        // Set only after the last call returns, so the assertion shows the thread finished every
        // call.
        first_lost = true;
    }).join();
    ASSERT_TRUE(first_lost);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(got[i], i);
    EXPECT_EQ(got[64], 0);
    EXPECT_EQ(got[65], 0);
    EXPECT_EQ(got[66], 1);
    EXPECT_EQ(got[67], 1);
}

TEST(SetJmp, SavesAndRestoresTheCalleeSavedRegisters) {
    vmr_cpu *s = rt_thread_current();
    uint64_t buf[4];
    s->x[0] = rt_addr(buf);
    for (int i = 19; i <= 30; i++)
        s->x[i] = 1000 + i;
    // sp is moved 0x100 down for the test and put back by the last line.
    s->sp = s->sp - 0x100;
    uint64_t sp = s->sp;
    for (int i = 0; i < 32; i++)
        s->v[i].d[0] = s->v[i].d[1] = 0x7000 + i;
    // The head of the exception-frame chain, recorded so the test can check that longjmp restores
    // it.
    vmr_eh_frame *head = *vmr_eh_top();
    int32_t slot = vmr_gsetjmp(s);
    // imp_longjmp returns through the host jmp_buf of this slot, so the second, non-zero return
    // skips the block and runs the checks.
    if (setjmp(*(jmp_buf *)vmr_gsetjmp_buf(slot)) == 0) {
        for (int i = 19; i <= 30; i++)
            s->x[i] = 0;
        s->sp = 0;
        for (int i = 0; i < 32; i++)
            s->v[i].d[0] = s->v[i].d[1] = 0;
        // A non-zero upper half in v9 checks that only d[0] of v8..v15 comes back.
        s->v[9].d[1] = 0x99;
        s->x[0] = rt_addr(buf);
        s->x[1] = 3;
        imp_longjmp(s, 0);
    }
    EXPECT_EQ(vmr_gsetjmp_value(slot), 3u);
    for (int i = 19; i <= 30; i++)
        EXPECT_EQ(s->x[i], 1000u + i) << i;
    EXPECT_EQ(s->sp, sp);
    for (int i = 8; i < 16; i++) {
        EXPECT_EQ(s->v[i].d[0], 0x7000u + i) << i;
        EXPECT_EQ(s->v[i].d[1], 0u) << i; // the upper half is cleared
    }
    // v7 lies outside v8..v15, so it keeps the zero written before the longjmp.
    EXPECT_EQ(s->v[7].d[0], 0u);
    EXPECT_EQ(*vmr_eh_top(), head);
    s->sp = sp + 0x100;
}

TEST(SetJmpDeathTest, LongjmpToAnUnknownBufferStops) {
    uint64_t bufs[66][4];
    EXPECT_EXIT(
        {
            vmr_cpu *s = rt_thread_current();
            s->x[30] = B(0x10);
            s->x[0] = 0x1234;
            imp_longjmp(s, 0);
        },
        testing::ExitedWithCode(3), "FATAL: longjmp to an unknown jmp_buf 0x1234 \\(lr 0x10\\)");
    // A buffer whose slot was taken over is unknown too.
    EXPECT_EXIT(
        {
            std::thread([&] {
                vmr_cpu *s = rt_thread_current();
                // Sixty-five distinct buffers on a fresh thread take over the slot of bufs[0], so
                // a longjmp to it finds no slot. An lr of 0 prints as '0 (outside image)'.
                for (int i = 0; i < 65; i++) {
                    s->x[0] = rt_addr(bufs[i]);
                    vmr_gsetjmp(s);
                }
                s->x[0] = rt_addr(bufs[0]);
                s->x[30] = 0;
                imp_longjmp(s, 0);
            }).join();
        },
        testing::ExitedWithCode(3),
        "FATAL: longjmp to an unknown jmp_buf 0x[0-9a-f]+ \\(lr 0 \\(outside image\\)\\)");
}

// ---- exception resumes ----

TEST(Exceptions, ResumeAtTheMatchingRecord) {
    vmr_cpu *s = rt_thread_current();
    uint64_t sp = s->sp;
    // One record: landing pad 0x540 in its range, sp below its bound.
    EXPECT_EQ(rt_call(B(0x500), 3, B(0x600), (uint64_t)0x540, (uint64_t)0), 0x540u);
    // After resuming, x1 equals the sp from before the call, and no record is left on the frame
    // chain.
    EXPECT_EQ(s->x[1], sp);
    EXPECT_EQ(*vmr_eh_top(), nullptr);
    s->sp = sp;
    // Two nested records over the same range: an sp between the bounds skips the newer one.
    EXPECT_EQ(rt_call(B(0x500), 4, B(0x500), B(0x600), (uint64_t)0x5f0, sp - 16), 0x5f0u);
    EXPECT_EQ(s->x[1], sp);
    EXPECT_EQ(*vmr_eh_top(), nullptr);
    s->sp = sp;
    // An sp below both bounds takes the newest.
    EXPECT_EQ(rt_call(B(0x500), 4, B(0x500), B(0x600), (uint64_t)0x500, sp - 64), 0x500u);
    // With sp - 64 below both bounds the newest record wins, and x1 reports sp - 32 instead of sp.
    EXPECT_EQ(s->x[1], sp - 32);
    s->sp = sp;
}

TEST(ExceptionsDeathTest, NoMatchingRecordStops) {
    EXPECT_EXIT(
        {
            vmr_cpu *s = rt_thread_current();
            uint64_t sp = s->sp;
            // In range, but the sp is not below the only record's bound.
            rt_call(B(0x500), 3, B(0x600), (uint64_t)0x540, sp);
        },
        testing::ExitedWithCode(3),
        "FATAL: exception: no active frame for landing pad 0x540 \\(sp 0x[0-9a-f]+\\)");
    // Landing pad 0x700 lies in no record's range.
    EXPECT_EXIT(rt_call(B(0x500), 3, B(0x600), (uint64_t)0x700, (uint64_t)0), testing::ExitedWithCode(3),
                "FATAL: exception: no active frame for landing pad 0x700");
}

// ---- crash report ----

TEST(CrashDeathTest, FaultInTranslatedFunction) {
    // A crash report exits with code 4. It names the fault address, the host pc, the translated
    // function 0x300 and the guest lr.
    EXPECT_EXIT(
        {
            rt_install_crash_handler();
            rt_call(B(0x200), 2, B(0x300), (uint64_t)0);
        },
        testing::ExitedWithCode(4),
        "CRASH: signal 11, fault address \\(nil\\)\n  at host 0x[0-9a-f]+\n  in translated function 0x300\n"
        "  guest lr 0x208\n");
}

TEST(CrashDeathTest, FaultOnAThreadWithoutGuestState) {
    // The threadsafe style re-runs the test binary for the child, which here starts a thread of
    // its own. The style is set back to fast afterwards.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rt_install_crash_handler();
            std::thread([] {
                // Address 16 makes the fault address 0x10. This thread never made a guest state,
                // so the report shows lr 0.
                static volatile uintptr_t bad = 16;
                *(volatile int *)bad = 1;
            }).join();
        },
        testing::ExitedWithCode(4),
        "CRASH: signal 11, fault address 0x10\n  at host 0x[0-9a-f]+\n(.*\n)?  guest lr 0 \\(outside "
        "image\\)\n");
    GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(CrashDeathTest, ReportGoesToTheLog) {
    EXPECT_EXIT(
        {
            rt_install_crash_handler();
            raise(SIGILL);
        },
        testing::ExitedWithCode(4), "CRASH: signal 4, fault address");
    // The report also goes to the log file set in SetUp, and the parent reads that file back.
    FILE *f = fopen((g.dir + "/vmr_runtime.log").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    int c;
    while ((c = fgetc(f)) != EOF)
        text += (char)c;
    fclose(f);
    EXPECT_NE(text.find("CRASH: signal 4, fault address"), std::string::npos);
    EXPECT_NE(text.find("  guest lr "), std::string::npos);
}

} // namespace
