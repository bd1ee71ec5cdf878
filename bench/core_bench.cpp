// Guest call paths and image loading, each against a baseline measured in the same run:
//  - an indirect call through vmr_call_indirect over a 60,000-row function table with random
//    targets, against a plain host indirect call through a function pointer (goal: <= 1.5x);
//  - an import call through a thunk as translated code makes it, against a plain indirect call to
//    the same shim (<= 1.2x);
//  - loading a generated image with 100,000 relocations (goal: under 5 ms).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/core_internal.h"
#include "fixtures/core/elf_build.h"
#include "quiet_stderr.h"

// The import-call loops, in a library compiled as a translated module is.
extern "C" {
void bench_plain_calls(vmr_cpu *s, vmr_fn const *slot, uint64_t address, uint64_t arg, int calls);
void bench_import_calls(vmr_cpu *s, const uint64_t *got, uint64_t arg, int calls);
}

namespace {

constexpr int TABLE_ROWS = 60000;
constexpr int CALLS = 1 << 16;

// Stand-ins for translated functions: a little work each, many distinct bodies.
template <int N> void guest_fn(vmr_cpu *s, uint64_t) { s->x[0] += N; }
template <int... N> constexpr vmr_fn fns_of(int i, std::integer_sequence<int, N...>) {
    constexpr vmr_fn all[] = {guest_fn<N>...};
    return all[i];
}
constexpr int DISTINCT = 64;
vmr_fn fn_for(int i) { return fns_of(i % DISTINCT, std::make_integer_sequence<int, DISTINCT>{}); }

struct bench_state {
    std::vector<vmr_fn_row> rows;
    std::vector<vmr_fn> plain;     // the same functions as plain host pointers
    std::vector<uint64_t> targets; // random guest addresses of table entries
    std::vector<uint32_t> picks;   // the same picks as row indexes
    std::string dir;
    std::string table_image, reloc_image;
    uint64_t thunk;
};
bench_state b;

std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::string path = b.dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

void setup() {
    char tmpl[] = "/tmp/core_bench.XXXXXX";
    b.dir = mkdtemp(tmpl);
    rt_log_set_path((b.dir + "/vmr_runtime.log").c_str());
    std::mt19937_64 rng(1);
    uint64_t off = 0x1000;
    for (int i = 0; i < TABLE_ROWS; i++) {
        off += 4 * (1 + rng() % 32); // functions of 4 to 128 bytes
        b.rows.push_back({off, fn_for(i)});
        b.plain.push_back(fn_for(i));
    }
    elf_spec spec;
    spec.memsz = off + 4096;
    b.table_image = write_file("table.so", elf_build(spec).bytes);
    {
        quiet_stderr q;
        rt_load_image(b.table_image.c_str());
    }
    core_module_attach(b.rows.data(), TABLE_ROWS, nullptr, "bench");
    for (int i = 0; i < CALLS; i++) {
        uint32_t pick = (uint32_t)(rng() % TABLE_ROWS);
        b.picks.push_back(pick);
        b.targets.push_back(rt_addr(rt_img.base) + b.rows[pick].offset);
    }
    b.thunk = rt_thunk(guest_fn<1>, "bench");

    // 100,000 relocations: mostly relative, some against defined symbols, some against imports.
    elf_spec big;
    const int relocs = 100000, defined = 1000, imported = 100;
    for (int i = 0; i < defined; i++)
        big.syms.push_back({"sym" + std::to_string(i), 0x100 + 16 * (uint64_t)i, 5, 2});
    for (int i = 0; i < imported; i++)
        big.syms.push_back({rt_imports[(i * 7) % rt_import_count].name, 0, 0, 2});
    big.data_size = 8ull * relocs;
    uint64_t data = elf_build(big).data_offset; // the layout does not depend on the tables' contents
    for (int i = 0; i < relocs; i++) {
        uint64_t where = data + 8ull * i;
        int kind = i % 10;
        if (kind < 7)
            big.rela.push_back({where, 1027, 0, 0x100 + (uint64_t)i});
        else if (kind == 7)
            big.rela.push_back({where, 257, 1 + (uint32_t)(i % defined), 8});
        else if (kind == 8)
            big.rela.push_back({where, 1025, 1 + defined + (uint32_t)(i % imported), 0});
        else
            big.plt.push_back({where, 1026, 1 + defined + (uint32_t)(i % imported), 0});
    }
    elf_out out = elf_build(big);
    if (out.data_offset != data) {
        fprintf(stderr, "core_bench: image layout moved\n");
        exit(1);
    }
    b.reloc_image = write_file("relocs.so", out.bytes);
}

void BM_IndirectPlainHost(benchmark::State &state) {
    vmr_cpu *s = rt_thread_current();
    const vmr_fn *fns = b.plain.data();
    const uint32_t *picks = b.picks.data();
    for (auto _ : state) {
        for (int i = 0; i < CALLS; i++)
            fns[picks[i]](s, 0);
        benchmark::DoNotOptimize(s->x[0]);
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}

void BM_IndirectGuest(benchmark::State &state) {
    vmr_cpu *s = rt_thread_current();
    const uint64_t *targets = b.targets.data();
    for (auto _ : state) {
        for (int i = 0; i < CALLS; i++)
            vmr_call_indirect(s, targets[i]);
        benchmark::DoNotOptimize(s->x[0]);
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
    state.counters["index_KB"] = (double)core_mod.fast_bytes / 1024;
    state.counters["table_KB"] = (double)TABLE_ROWS * sizeof(vmr_fn_row) / 1024;
}

void BM_ImportPlainHost(benchmark::State &state) {
    vmr_cpu *s = rt_thread_current();
    static vmr_fn fn = guest_fn<1>;
    for (auto _ : state) {
        bench_plain_calls(s, &fn, b.thunk, 0, CALLS);
        benchmark::DoNotOptimize(s->x[0]);
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}

void BM_ImportThunk(benchmark::State &state) {
    vmr_cpu *s = rt_thread_current();
    static uint64_t got = b.thunk;
    for (auto _ : state) {
        bench_import_calls(s, &got, 0, CALLS);
        benchmark::DoNotOptimize(s->x[0]);
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}

void BM_LoadImage100kRelocations(benchmark::State &state) {
    quiet_stderr q;
    for (auto _ : state) {
        rt_load_image(b.reloc_image.c_str());
        state.PauseTiming();
        core_image_unload();
        state.ResumeTiming();
    }
    state.counters["relocations"] = 100000;
}

// The machine is shared, so the ratios come from interleaved rounds: each round times the
// baseline and the guest path back to back, and the fastest round of each counts.
double cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

template <typename Base, typename Guest> double interleaved_ratio(Base base, Guest guest) {
    double best_base = 1e300, best_guest = 1e300;
    for (int round = 0; round < 200; round++) {
        // Alternate which side goes first, so that neither always finds the caches as the other
        // left them.
        double t0 = cpu_ns();
        if (round & 1)
            guest();
        else
            base();
        double t1 = cpu_ns();
        if (round & 1)
            base();
        else
            guest();
        double t2 = cpu_ns();
        best_base = std::min(best_base, round & 1 ? t2 - t1 : t1 - t0);
        best_guest = std::min(best_guest, round & 1 ? t1 - t0 : t2 - t1);
    }
    return best_guest / best_base;
}

std::map<std::string, double> g_ratios;

void BM_RatioIndirect(benchmark::State &state) {
    vmr_cpu *s = rt_thread_current();
    const vmr_fn *fns = b.plain.data();
    const uint32_t *picks = b.picks.data();
    const uint64_t *targets = b.targets.data();
    double r = 0;
    for (auto _ : state)
        r = interleaved_ratio(
            [&] {
                for (int i = 0; i < CALLS; i++)
                    fns[picks[i]](s, 0);
            },
            [&] {
                for (int i = 0; i < CALLS; i++)
                    vmr_call_indirect(s, targets[i]);
            });
    state.counters["ratio"] = g_ratios["indirect"] = r;
}

// A call of a few nanoseconds against one a nanosecond longer: on a shared machine whose speed
// drifts, the two sides alternate in short stretches (a few microseconds each, timed with the
// monotonic clock, which costs little next to them) so that both see the same machine, and the
// fastest stretch of each counts.
template <typename Base, typename Guest> double chunked_ratio(Base base, Guest guest) {
    constexpr int CHUNK = 2048, ROUNDS = 5000;
    auto now = [] { return std::chrono::steady_clock::now(); };
    double best_base = 1e300, best_guest = 1e300;
    for (int round = 0; round < ROUNDS; round++) {
        bool guest_first = round & 1;
        auto t0 = now();
        if (guest_first)
            guest(CHUNK);
        else
            base(CHUNK);
        auto t1 = now();
        if (guest_first)
            base(CHUNK);
        else
            guest(CHUNK);
        auto t2 = now();
        double first = std::chrono::duration<double>(t1 - t0).count(),
               second = std::chrono::duration<double>(t2 - t1).count();
        best_base = std::min(best_base, guest_first ? second : first);
        best_guest = std::min(best_guest, guest_first ? first : second);
    }
    return best_guest / best_base;
}

// Import calls as translated code makes them (through the GOT slot, vmr_call_import) and, for
// calls that reach a thunk another way (a JNI function through its table), through
// vmr_call_indirect; each against a plain indirect call of the shim from the same loop.
enum import_case { EMPTY, STRLEN, STRLEN_INDIRECT };
template <import_case C> void BM_RatioImport(benchmark::State &state) {
    vmr_cpu *s = rt_thread_current();
    // An empty shim shows the whole overhead; strlen on a short string is a typical import call.
    static const char text[] = "vellumoor";
    const uint64_t thunk = C == EMPTY ? b.thunk : rt_import_addr("strlen"), arg = rt_addr(text);
    static vmr_fn shim, indirect = vmr_call_indirect;
    static uint64_t got;
    shim = rt_lookup(thunk);
    got = thunk;
    double r = 0;
    for (auto _ : state)
        r = chunked_ratio([&](int n) { bench_plain_calls(s, &shim, thunk, arg, n); },
                          [&](int n) {
                              if (C == STRLEN_INDIRECT)
                                  bench_plain_calls(s, &indirect, thunk, arg, n);
                              else
                                  bench_import_calls(s, &got, arg, n);
                          });
    state.counters["ratio"] = g_ratios[C == EMPTY    ? "import empty"
                                       : C == STRLEN ? "import strlen"
                                                     : "indirect strlen"] = r;
}

BENCHMARK(BM_IndirectPlainHost);
BENCHMARK(BM_IndirectGuest);
BENCHMARK(BM_ImportPlainHost);
BENCHMARK(BM_ImportThunk);
BENCHMARK(BM_RatioIndirect)->Iterations(1);
BENCHMARK(BM_RatioImport<EMPTY>)->Iterations(1);
BENCHMARK(BM_RatioImport<STRLEN>)->Iterations(1);
BENCHMARK(BM_RatioImport<STRLEN_INDIRECT>)->Iterations(1);
// Last: it replaces the image the call benchmarks use.
BENCHMARK(BM_LoadImage100kRelocations)->Unit(benchmark::kMillisecond);

// Prints the results as usual, then the ratios against the baselines of the same run.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            ns[r.benchmark_name()] =
                r.GetAdjustedCPUTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    setup();
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\nindirect call over %d rows, random targets: %.2fx a plain host indirect call (goal <= 1.5x); "
           "index %zu KB beside the %zu KB table\n",
           TABLE_ROWS, g_ratios["indirect"], core_mod.fast_bytes / 1024,
           TABLE_ROWS * sizeof(vmr_fn_row) / 1024);
    printf("import call through a thunk: %.2fx a plain indirect call to an empty shim, %.2fx for strlen "
           "(goal <= 1.2x); "
           "strlen through vmr_call_indirect: %.2fx\n",
           g_ratios["import empty"], g_ratios["import strlen"], g_ratios["indirect strlen"]);
    if (rep.ns.count("BM_LoadImage100kRelocations"))
        printf("loading an image with 100,000 relocations: %.2f ms CPU (goal < 5 ms)\n",
               rep.ns["BM_LoadImage100kRelocations"] / 1e6);
    return 0;
}
