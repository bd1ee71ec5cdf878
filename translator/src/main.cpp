// vmr-translate: AArch64 shared object in, C source files for the host compiler out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "discover.h"
#include "emit.h"

using namespace vt;

namespace {

// Every hook name a hooks file may use. Names are checked after the vmr_hook_ prefix is added, and
// a name outside this list stops the run.
const char *const kHooks[] = {"vmr_hook_give_achievement", "vmr_hook_achievements_pending", "vmr_hook_level_change",
                              "vmr_hook_level_complete", "vmr_hook_map_zoom", "vmr_hook_cxa_throw", "vmr_hook_skip"};

// Prints the command-line help and returns 2, which main passes on as its exit status for any
// malformed argument list.
int usage() {
    fprintf(stderr,
            "usage: vmr-translate [--hooks FILE] [--split N] [--quiet] INPUT.so OUTPUT_DIR\n"
            "  Translates an AArch64 ELF shared object into C files in OUTPUT_DIR:\n"
            "  vmr_module.h, vmr_table.c and vmr_part_NNN.c (about N instructions each).\n");
    return 2;
}

// Hooks file: one "symbol hook" pair per line, the symbol or 0x and the function's image offset
// (for a stripped library); '#' starts a comment.
bool read_hooks(const char *path, std::map<std::string, std::string> *hooks) {
    std::ifstream f(path);
    if (!f) {
        fprintf(stderr, "vmr-translate: cannot open hooks file %s\n", path);
        return false;
    }
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        // n counts every line read, blank and comment-only lines included, so error messages name
        // the line's real position in the file.
        n++;
        size_t hash = line.find('#');
        // Cutting at the first '#' drops a trailing comment. A line holding only a comment or
        // blanks then gives sscanf no field, so k <= 0 and the line is skipped.
        if (hash != std::string::npos) line.resize(hash);
        char sym[512], hook[128], extra[8];
        // extra exists only to catch lines with more than two words. For example, "foo
        // give_achievement x" gives k = 3 and is refused, and a single word gives k = 1 and is
        // also refused.
        int k = sscanf(line.c_str(), "%511s %127s %7s", sym, hook, extra);
        if (k <= 0) continue;
        if (k != 2) {
            fprintf(stderr, "vmr-translate: %s:%d: expected \"symbol hook\"\n", path, n);
            return false;
        }
        std::string h = hook;
        // Short names are accepted: "skip" becomes "vmr_hook_skip", while "vmr_hook_skip" is kept
        // as it is.
        if (h.rfind("vmr_hook_", 0) != 0) h = "vmr_hook_" + h;
        bool known = false;
        for (const char *k2 : kHooks) known |= h == k2;
        if (!known) {
            fprintf(stderr, "vmr-translate: %s:%d: unknown hook %s\n", path, n, hook);
            return false;
        }
        (*hooks)[sym] = h;
    }
    return true;
}

// Writes in binary mode and reports success only if every byte was handed to fwrite and fclose
// also succeeded, since buffered data can still fail to reach the file at fclose.
bool write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    const char *hooks_path = nullptr, *in = nullptr, *outdir = nullptr;
    // Default part size in instructions. A --split of 0, or text strtoul cannot parse (which
    // yields 0), is reset to this default below.
    size_t split = 20000;
    bool quiet = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--hooks") && i + 1 < argc) hooks_path = argv[++i];
        else if (!strcmp(argv[i], "--split") && i + 1 < argc) split = strtoul(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--quiet")) quiet = true;
        else if (argv[i][0] == '-') return usage();
        else if (!in) in = argv[i];
        else if (!outdir) outdir = argv[i];
        else return usage();
    }
    if (!in || !outdir) return usage();
    if (split == 0) split = 20000;
    auto t0 = std::chrono::steady_clock::now();

    std::map<std::string, std::string> hooks;
    // A hooks file that cannot be opened or parsed ends the run with status 1 before the input is
    // loaded.
    if (hooks_path && !read_hooks(hooks_path, &hooks)) return 1;
    Elf elf;
    std::string error;
    if (!elf_load(in, &elf, &error)) {
        fprintf(stderr, "vmr-translate: %s\n", error.c_str());
        return 1;
    }
    Program prog;
    DiscoverStats ds;
    // discover fills prog.funcs from the ELF and counts in ds how each function was found; those
    // counts appear in the first summary line.
    discover(elf, &prog, &ds);
    // Each hooked symbol is tried as a 0x image offset through prog.entry, then against function
    // names, then, if still unmatched, against defined dynamic and static symbols. One hook can
    // land on several functions.
    for (auto &[sym, hook] : hooks) {
        bool found = false;
        if (sym.rfind("0x", 0) == 0) {
            // A stripped library's function by its image offset.
            char *end = nullptr;
            uint64_t off = strtoull(sym.c_str() + 2, &end, 16);
            // The offset is used only if everything after "0x" is hex and non-empty. "0x1a40"
            // gives 0x1a40, while "0x" or "0x1g" give -1 and no match.
            int e = *end == 0 && sym.size() > 2 ? prog.entry(off) : -1;
            if (e >= 0) {
                prog.funcs[e].hook = hook;
                found = true;
            }
        }
        for (Function &f : prog.funcs)
            if (f.name == sym) { f.hook = hook; found = true; }
        if (!found) {
            // prog.entry returns a negative index for an address that starts no function, so a
            // symbol pointing into the middle of a function does not match.
            for (const auto *list : {&elf.dynsyms, &elf.symbols})
                for (const Symbol &s : *list)
                    if (s.defined && s.name == sym) {
                        int e = prog.entry(s.value);
                        if (e >= 0) { prog.funcs[e].hook = hook; found = true; }
                    }
        }
        if (!found) fprintf(stderr, "vmr-translate: warning: hooked function %s not found\n", sym.c_str());
    }

    EmitStats st;
    std::string dir = outdir;
    // The header and table are written before any part file, and either one failing ends the run
    // with status 1.
    if (!write_file(dir + "/vmr_module.h", emit_header(prog)) || !write_file(dir + "/vmr_table.c", emit_table(prog))) {
        fprintf(stderr, "vmr-translate: cannot write into %s\n", outdir);
        return 1;
    }
    int part = 0;
    std::string text;
    size_t part_insns = 0;
    // flush names the file from part's current value and then increments it, giving
    // vmr_part_000.c, vmr_part_001.c and so on. It then clears text and part_insns for the next
    // part.
    auto flush = [&]() -> bool {
        char name[64];
        snprintf(name, sizeof name, "/vmr_part_%03d.c", part++);
        bool ok = write_file(dir + name, emit_part(prog, text, part_insns));
        text.clear();
        part_insns = 0;
        return ok;
    };
    for (const Function &f : prog.funcs) {
        // A function's instruction count is the growth of st.instructions across emit_function. A
        // part closes once its total reaches split, so it can exceed split by up to one function.
        // For example, with split 20000, functions of 19990 and 50 instructions share one part of
        // 20040.
        size_t before = st.instructions;
        text += emit_function(prog, f, &st);
        part_insns += st.instructions - before;
        if (part_insns >= split && !flush()) {
            fprintf(stderr, "vmr-translate: cannot write into %s\n", outdir);
            return 1;
        }
    }
    // Writes the last, partial part if it holds text. If no part has been written yet it writes
    // one even when empty, so the output has at least vmr_part_000.c.
    if ((part == 0 || !text.empty()) && !flush()) {
        fprintf(stderr, "vmr-translate: cannot write into %s\n", outdir);
        return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // --quiet hides only the two summary lines. The safety-net, trap, landing-pad and
    // unhandled-instruction reports below are printed regardless.
    if (!quiet) {
        printf("vmr-translate: %zu functions (%zu symbols, %zu unwind ranges, %zu call targets, %zu code references, "
               "%zu PLT stubs, %zu split entries)\n",
               prog.funcs.size(), ds.from_symbols, ds.from_fde, ds.from_calls, ds.from_refs, ds.from_plt, ds.split);
        printf("vmr-translate: %zu instructions in %d files, %zu switch tables, %.3f s (%.0f instructions/s)\n",
               st.instructions, part, st.jump_tables, secs, secs > 0 ? st.instructions / secs : 0.0);
    }
    printf("vmr-translate: %zu indirect branches left to the safety net\n", st.net_branches.size());
    for (uint64_t pc : st.net_branches) {
        // containing gives the index of the function holding pc, or a negative value. An unnamed
        // function is shown by fn_name of its start address.
        int f = prog.containing(pc);
        printf("  %#llx in %s\n", (unsigned long long)pc,
               f < 0 ? "?" : prog.funcs[f].name.empty() ? fn_name(prog.funcs[f].begin).c_str() : prog.funcs[f].name.c_str());
    }
    printf("vmr-translate: %zu undefined instructions translated as illegal-instruction traps\n", st.traps);
    printf("vmr-translate: %zu functions with landing pads, %zu unwinder jumps to a landing pad\n", st.eh_functions,
           st.eh_resumes);
    printf("vmr-translate: %zu unhandled instructions\n", st.unhandled.size());
    for (const Unhandled &u : st.unhandled) {
        int f = prog.containing(u.pc);
        printf("  %#llx %s%s%s\n", (unsigned long long)u.pc, u.text.c_str(), f >= 0 ? " in " : "",
               f >= 0 ? (prog.funcs[f].name.empty() ? fn_name(prog.funcs[f].begin).c_str() : prog.funcs[f].name.c_str())
                      : "");
    }
    return 0;
}
