// Translated code against native code and against qemu-user: each kernel runs natively (-O2),
// as AArch64 -O2 code translated to C and compiled with the same compiler, and as the same
// AArch64 code in a static Linux program under qemu-aarch64. The counters speed_vs_native
// (native time / translated time) and speed_vs_qemu (qemu time / translated time) are CPU times,
// since the machine may be shared; the summary at the end sets them beside their goals. Also the
// translation and compile time of the largest test library.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "kernels/kernels.h"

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

double thread_cpu() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

enum class Kind { INTEGER, FLOAT, CALLS };

// One kernel's outcome, for the summary.
struct Result {
    const char *name;
    Kind kind;
    double vs_native, vs_qemu;  // 0 when not measured
};
std::vector<Result> s_results;

// CPU seconds of one run of the kernel under qemu-aarch64 (its code already translated by qemu),
// or a negative value when qemu or the program is missing or the checksum differs.
double qemu_seconds(const char *name, int reps, uint64_t expect, std::string *why) {
    if (!*VMR_BENCH_QEMU) {
        *why = "qemu-aarch64 not found";
        return -1;
    }
    std::string cmd = std::string(VMR_BENCH_QEMU) + " " VMR_BENCH_AARCH64 " " + name + " " + std::to_string(reps) + " 3";
    FILE *p = popen(cmd.c_str(), "r");
    char got[64] = "";
    unsigned long long sum = 0;
    double secs = -1;
    int n = p ? fscanf(p, "%63s %llu %lf", got, &sum, &secs) : 0;
    if (!p || pclose(p) != 0 || n != 3) {
        *why = "the qemu run failed: " + cmd;
        return -1;
    }
    if (sum != expect) {
        *why = "the qemu result differs from native";
        return -1;
    }
    return secs;
}

void run_kernel(benchmark::State &state, const char *name, Kind kind, uint64_t (*native)(int), int reps) {
    load();
    uint64_t guest = rt_symbol(name);
    if (!guest) {
        state.SkipWithError("kernel not found in the image");
        return;
    }
    double tn = 0, tt = 0;
    uint64_t a = 0;
    for (auto _ : state) {
        double t0 = thread_cpu();
        a = native(reps);
        tn += thread_cpu() - t0;
        t0 = thread_cpu();
        uint64_t b = rt_call(guest, 1, (uint64_t)reps);
        tt += thread_cpu() - t0;
        if (a != b) {
            state.SkipWithError("translated result differs from native");
            return;
        }
        benchmark::DoNotOptimize(a);
    }
    tn /= state.iterations();
    tt /= state.iterations();
    std::string why;
    double tq = qemu_seconds(name, reps, a, &why);
    state.counters["native_ms"] = tn * 1e3;
    state.counters["translated_ms"] = tt * 1e3;
    state.counters["speed_vs_native"] = tt > 0 ? tn / tt : 0;
    if (tq >= 0) {
        state.counters["qemu_ms"] = tq * 1e3;
        state.counters["speed_vs_qemu"] = tt > 0 ? tq / tt : 0;
    } else {
        state.SetLabel(why);
    }
    // The library runs a benchmark more than once while it settles the iteration count: the last
    // run is the one it reports.
    Result r{name + 2, kind, tt > 0 ? tn / tt : 0, tq >= 0 && tt > 0 ? tq / tt : 0};
    if (!s_results.empty() && !strcmp(s_results.back().name, r.name)) s_results.back() = r;
    else s_results.push_back(r);
}

void BM_crc32(benchmark::State &s) { run_kernel(s, "k_crc32", Kind::INTEGER, k_crc32, 20); }
void BM_sort(benchmark::State &s) { run_kernel(s, "k_sort", Kind::INTEGER, k_sort, 10); }
void BM_matmul(benchmark::State &s) { run_kernel(s, "k_matmul", Kind::FLOAT, k_matmul, 20); }
void BM_sha256(benchmark::State &s) { run_kernel(s, "k_sha256", Kind::INTEGER, k_sha256, 4); }
void BM_nbody(benchmark::State &s) { run_kernel(s, "k_nbody", Kind::FLOAT, k_nbody, 20); }
void BM_search(benchmark::State &s) { run_kernel(s, "k_search", Kind::INTEGER, k_search, 2); }
void BM_calls(benchmark::State &s) { run_kernel(s, "k_calls", Kind::CALLS, k_calls, 20); }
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

// ---- install time of a large real library ----

// Real NDK-built libraries of about 1.5 million instructions (JavaScriptCore from the npm
// registry), largest first; VMR_BENCH_LIBRARY names another. None is part of the repository.
const char *const kRealLibraries[] = {"/tmp/npmlibs/x/rn/jni/arm64-v8a/libjsc.so",
                                      "/tmp/npmlibs/x/android-jsc-intl-r294992/jni/arm64-v8a/libjsc.so"};

std::string real_library() {
    std::vector<std::string> paths(std::begin(kRealLibraries), std::end(kRealLibraries));
    if (const char *env = getenv("VMR_BENCH_LIBRARY")) paths = {env};
    for (const std::string &path : paths)
        if (FILE *f = fopen(path.c_str(), "rb")) {
            fclose(f);
            return path;
        }
    return "";
}

double children_cpu() {
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Translates the library as the installer does (its file size), then compiles a sample of the
// parts (every part with VMR_BENCH_ALL_PARTS=1) with the installer's flags: instructions per CPU
// second, the install time this projects on this machine's cores, and the compile time of the same
// parts when each includes a header that declares every function of the library (the baseline).
void BM_install_real_library(benchmark::State &state, std::string lib) {
    std::string dir = VMR_BENCH_OUT "/install_bench";
    std::string cflags;
    for (std::istringstream in(slurp(VMR_SOURCE_DIR "/translator/tools/module_cflags.txt")); in;) {
        std::string flag;
        if (in >> flag) cflags += " " + flag;
    }
    const char *split = getenv("VMR_BENCH_SPLIT");
    bool all_parts = getenv("VMR_BENCH_ALL_PARTS") != nullptr;
    for (auto _ : state) {
        if (system(("rm -rf " + dir + " && mkdir -p " + dir + "/c").c_str()) != 0) {
            state.SkipWithError("cannot make the output folder");
            return;
        }
        auto t0 = std::chrono::steady_clock::now();
        std::string cmd = std::string(VMR_TRANSLATOR) + " --split " + (split ? split : "10000") + " " + lib + " " + dir +
                          "/c";
        FILE *p = popen(cmd.c_str(), "r");
        char line[512];
        unsigned long long insns = 0;
        int files = 0;
        while (p && fgets(line, sizeof line, p))
            if (strstr(line, " instructions in ")) sscanf(line, "vmr-translate: %llu instructions in %d", &insns, &files);
        if (!p || pclose(p) != 0 || files < 1) {
            state.SkipWithError("translation failed");
            return;
        }
        double translate_s = seconds_since(t0);
        // The baseline header: the shared helpers plus a declaration of every function.
        std::string table = slurp(dir + "/c/vmr_table.c"), all = slurp(dir + "/c/vmr_module.h");
        all = all.substr(0, all.rfind("#endif"));
        for (size_t at = 0, nl; (nl = table.find('\n', at)) != std::string::npos; at = nl + 1)
            if (table.compare(at, 16, "VMR_HIDDEN void ") == 0) all += table.substr(at, nl + 1 - at);
        if (system(("mkdir -p " + dir + "/all").c_str()) != 0) return;
        std::ofstream(dir + "/all/vmr_module.h") << all << "#endif\n";

        int parts = files, step = all_parts ? 1 : std::max(1, parts / 6);
        unsigned long long sampled = 0;
        int compiled = 0;
        double cpu_new = 0, cpu_old = 0;
        for (int i = step / 2; i < parts; i += step, compiled++) {
            char name[32];
            snprintf(name, sizeof name, "vmr_part_%03d.c", i);
            std::string part = dir + "/c/" + name;
            unsigned long long n = 0;
            sscanf(slurp(part).c_str(), "/* Generated by vmr-translate. Do not edit. %llu", &n);
            sampled += n;
            // A quoted include looks beside the file first: the baseline's copy sits beside its header.
            if (system(("cp " + part + " " + dir + "/all/").c_str()) != 0) return;
            for (int old = 0; old < 2; old++) {
                std::string c = std::string(VMR_CC) + cflags + " -I" VMR_SOURCE_DIR "/runtime/include -c " + dir +
                                (old ? "/all/" : "/c/") + name + " -o " + dir + "/part.o";
                double c0 = children_cpu();
                if (system(c.c_str()) != 0) {
                    state.SkipWithError("compilation failed");
                    return;
                }
                (old ? cpu_old : cpu_new) += children_cpu() - c0;
            }
        }
        double rate = cpu_new > 0 ? sampled / cpu_new : 0;
        long cores = sysconf(_SC_NPROCESSORS_ONLN);
        double projected = translate_s + (rate > 0 ? insns / rate / cores : 0);
        state.counters["instructions"] = (double)insns;
        state.counters["translate_insns_per_s"] = translate_s > 0 ? insns / translate_s : 0;
        state.counters["compile_insns_per_cpu_s"] = rate;
        state.counters["old_header_cpu_ratio"] = cpu_new > 0 ? cpu_old / cpu_new : 0;
        state.counters["projected_install_s"] = projected;
        printf("install of %s: %llu instructions, translated in %.1f s (%.0f/s); %llu instructions in %d of %d parts "
               "compiled at %.0f per CPU second, %.2fx the CPU time with the full header; projected install on %ld "
               "cores: %.0f s (goal <= 300 s for 1.5 million: %s)\n",
               lib.c_str(), insns, translate_s, insns / translate_s, sampled, compiled, parts, rate, cpu_new > 0 ? cpu_old / cpu_new : 0, cores, projected,
               projected * 1.5e6 / std::max(1ull, insns) <= 300 ? "met" : "MISSED");
    }
}

double geomean(const std::vector<double> &v) {
    double log_sum = 0;
    for (double x : v) log_sum += std::log(x);
    return v.empty() ? 0 : std::exp(log_sum / v.size());
}

const char *verdict(bool ok) { return ok ? "met" : "MISSED"; }

// The goals: integer kernels at least 0.9x native each and 0.95x by geometric mean; the
// floating-point kernels (NaNs kept exact on any host) at least 0.5x; translated code faster than
// qemu on every kernel and at least 4x faster by geometric mean. The call kernel is the worst case
// of what crosses a call and has no goal against native.
void summary() {
    if (s_results.empty()) return;
    printf("\nkernel   vs native  goal           vs qemu  goal\n");
    std::vector<double> ints, qemus;
    bool every_int = true, every_qemu = true;
    for (const Result &r : s_results) {
        char native_goal[32] = "(none)";
        if (r.kind != Kind::CALLS) {
            double goal = r.kind == Kind::INTEGER ? 0.9 : 0.5;
            snprintf(native_goal, sizeof native_goal, ">= %.1fx %s", goal, verdict(r.vs_native >= goal));
            if (r.kind == Kind::INTEGER) {
                ints.push_back(r.vs_native);
                every_int &= r.vs_native >= goal;
            }
        }
        if (r.vs_qemu > 0) {
            qemus.push_back(r.vs_qemu);
            every_qemu &= r.vs_qemu > 1;
            printf("%-8s %6.3fx    %-14s %6.2fx  > 1x %s\n", r.name, r.vs_native, native_goal, r.vs_qemu,
                   verdict(r.vs_qemu > 1));
        } else {
            printf("%-8s %6.3fx    %-14s (qemu not measured)\n", r.name, r.vs_native, native_goal);
        }
    }
    double gi = geomean(ints);
    printf("integer kernels: geometric mean %.3fx native (goal >= 0.95x: %s; each >= 0.9x: %s)\n", gi,
           verdict(gi >= 0.95), verdict(every_int));
    if (qemus.size() == s_results.size()) {
        double gq = geomean(qemus);
        printf("against qemu-aarch64: geometric mean %.2fx faster (goal >= 4x: %s; faster on every kernel: %s)\n", gq,
               verdict(gq >= 4), verdict(every_qemu));
    } else {
        printf("against qemu-aarch64: not measured on every kernel (see the labels above)\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::string lib = real_library();
    if (lib.empty())
        printf("install time of a large real library: skipped, no such library here (VMR_BENCH_LIBRARY names one)\n");
    else
        benchmark::RegisterBenchmark("BM_install_real_library", BM_install_real_library, lib)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
