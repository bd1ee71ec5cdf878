// Translated code against native code: each kernel runs natively (x86-64, -O2) and as AArch64
// -O2 code translated to C and compiled with the same compiler; the counter speed_vs_native is
// native time / translated time (goal: at least 0.8). Also the translation and compile time of
// the largest test library.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"

extern "C" {
uint64_t k_crc32(int reps);
uint64_t k_sort(int reps);
uint64_t k_matmul(int reps);
uint64_t k_sha256(int reps);
uint64_t k_nbody(int reps);
uint64_t k_search(int reps);
uint64_t k_calls(int reps);
}

namespace {

bool s_loaded;

void load() {
    if (s_loaded) return;
    rt_load_game_dll(VMR_BENCH_OUT "/kernels_module.so");
    rt_load_image(VMR_BENCH_OUT "/kernels.so");
    s_loaded = true;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run_kernel(benchmark::State &state, const char *name, uint64_t (*native)(int), int reps) {
    load();
    uint64_t guest = rt_symbol(name);
    if (!guest) {
        state.SkipWithError("kernel not found in the image");
        return;
    }
    double tn = 0, tt = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        uint64_t a = native(reps);
        tn += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        uint64_t b = rt_call(guest, 1, (uint64_t)reps);
        tt += seconds_since(t0);
        if (a != b) {
            state.SkipWithError("translated result differs from native");
            return;
        }
        benchmark::DoNotOptimize(a);
    }
    state.counters["native_ms"] = tn * 1e3 / state.iterations();
    state.counters["translated_ms"] = tt * 1e3 / state.iterations();
    state.counters["speed_vs_native"] = tt > 0 ? tn / tt : 0;
}

void BM_crc32(benchmark::State &s) { run_kernel(s, "k_crc32", k_crc32, 20); }
void BM_sort(benchmark::State &s) { run_kernel(s, "k_sort", k_sort, 10); }
void BM_matmul(benchmark::State &s) { run_kernel(s, "k_matmul", k_matmul, 20); }
void BM_sha256(benchmark::State &s) { run_kernel(s, "k_sha256", k_sha256, 4); }
void BM_nbody(benchmark::State &s) { run_kernel(s, "k_nbody", k_nbody, 20); }
void BM_search(benchmark::State &s) { run_kernel(s, "k_search", k_search, 2); }
void BM_calls(benchmark::State &s) { run_kernel(s, "k_calls", k_calls, 20); }
BENCHMARK(BM_crc32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_matmul)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_nbody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_search)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_calls)->Unit(benchmark::kMillisecond)->UseRealTime();

// Translation and host compilation of the largest test library (the corpus at -O0).
void BM_translate_and_compile(benchmark::State &state) {
    std::string lib = VMR_CORPUS_OUT "/corpus_O0.so", dir = VMR_BENCH_OUT "/translate_bench";
    double tr = 0, cc = 0;
    unsigned long long insns = 0;
    for (auto _ : state) {
        std::string cmd = "rm -rf " + dir + " && mkdir -p " + dir;
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("cannot make the output folder");
            return;
        }
        auto t0 = std::chrono::steady_clock::now();
        FILE *p = popen((std::string(VMR_TRANSLATOR) + " " + lib + " " + dir).c_str(), "r");
        char line[512];
        while (p && fgets(line, sizeof line, p))
            if (strstr(line, " instructions in ")) sscanf(line, "vmr-translate: %llu", &insns);
        if (!p || pclose(p) != 0) {
            state.SkipWithError("translation failed");
            return;
        }
        tr += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        cmd = std::string(VMR_CC) +
              " -O2 -fPIC -shared -fno-strict-aliasing -ffp-contract=off -w -I" VMR_SOURCE_DIR
              "/runtime/include " +
              dir + "/*.c -o " + dir + "/module.so";
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("compilation failed");
            return;
        }
        cc += seconds_since(t0);
    }
    state.counters["instructions"] = (double)insns;
    state.counters["translate_ms"] = tr * 1e3 / state.iterations();
    state.counters["compile_ms"] = cc * 1e3 / state.iterations();
    state.counters["insns_per_s"] = tr > 0 ? insns * state.iterations() / tr : 0;
}
BENCHMARK(BM_translate_and_compile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
