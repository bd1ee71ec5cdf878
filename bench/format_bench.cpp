// rt_vformat against the host's vsnprintf on format strings a game typically prints. Both
// sides format the same set of texts per iteration; the last line reports the time ratio.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/core.h"
#include "libc/libc_internal.h"

namespace {

// One typical call: a format and its arguments (integers, doubles and strings).
struct sample {
    const char *fmt;
    int ni;
    int64_t i[4];
    int nd;
    double d[4];
    const char *s[2];
    int ns;
};

// Arguments are passed to the host in the order the format names them, so each sample lists
// the kinds in that order through this tiny program.
const sample kSamples[] = {
    {"%d", 1, {1234567}, 0, {}, {}, 0},
    {"Score: %d", 1, {98765}, 0, {}, {}, 0},
    {"%.2f", 0, {}, 1, {3.14159265}, {}, 0},
    {"%6.1f fps", 0, {}, 1, {59.94}, {}, 0},
    {"x=%.3f y=%.3f", 0, {}, 2, {-12.5625, 480.125}, {}, 0},
    {"%-12s%6d", 1, {420}, 0, {}, {"Player"}, 1},
    {"%02d:%02d.%03d", 3, {4, 7, 250}, 0, {}, {}, 0},
    {"Level %d-%d", 2, {3, 12}, 0, {}, {}, 0},
    {"%s/%s.png", 0, {}, 0, {}, {"textures", "grass_01"}, 2},
    {"%08.3f", 0, {}, 1, {2.71828}, {}, 0},
    {"%5.1f%%", 0, {}, 1, {87.5}, {}, 0},
    {"coins %5d  time %.1f", 1, {12}, 1, {93.25}, {}, 0},
};

int host_format(char *buf, size_t n, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = std::vsnprintf(buf, n, fmt, ap);
    va_end(ap);
    return r;
}

int host_sample(char *buf, size_t n, const sample &s) {
    // The samples above take at most these argument shapes.
    if (s.ns == 1) return host_format(buf, n, s.fmt, s.s[0], s.i[0]);
    if (s.ns == 2) return host_format(buf, n, s.fmt, s.s[0], s.s[1]);
    if (s.ni == 1 && s.nd == 1) return host_format(buf, n, s.fmt, (int)s.i[0], s.d[0]);
    if (s.nd == 1) return host_format(buf, n, s.fmt, s.d[0]);
    if (s.nd == 2) return host_format(buf, n, s.fmt, s.d[0], s.d[1]);
    if (s.ni == 1) return host_format(buf, n, s.fmt, (int)s.i[0]);
    if (s.ni == 2) return host_format(buf, n, s.fmt, (int)s.i[0], (int)s.i[1]);
    return host_format(buf, n, s.fmt, (int)s.i[0], (int)s.i[1], (int)s.i[2]);
}

// Guest registers as snprintf(buf, size, fmt, ...) receives them: integers and pointers from
// x3 in the order the format names them, doubles from v0.
vmr_cpu guest_state(const sample &s) {
    vmr_cpu cpu{};
    int gr = 3;
    if (s.ns == 1) {
        cpu.x[gr++] = rt_addr(s.s[0]);
    } else if (s.ns == 2) {
        cpu.x[gr++] = rt_addr(s.s[0]);
        cpu.x[gr++] = rt_addr(s.s[1]);
    }
    for (int k = 0; k < s.ni; k++)
        cpu.x[gr++] = (uint64_t)s.i[k];
    for (int k = 0; k < s.nd; k++)
        cpu.v[k].f64[0] = s.d[k];
    return cpu;
}

constexpr int kCount = sizeof kSamples / sizeof kSamples[0];

void BM_host_vsnprintf(benchmark::State &state) {
    char buf[128];
    for (auto _ : state) {
        for (const sample &s : kSamples) {
            benchmark::DoNotOptimize(host_sample(buf, sizeof buf, s));
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_host_vsnprintf);

void BM_rt_vformat(benchmark::State &state) {
    static vmr_cpu cpus[kCount];
    for (int k = 0; k < kCount; k++)
        cpus[k] = guest_state(kSamples[k]);
    char buf[128];
    for (auto _ : state) {
        for (int k = 0; k < kCount; k++) {
            rt_args args;
            rt_args_regs(&args, &cpus[k], 3, 0);
            benchmark::DoNotOptimize(rt_vformat(buf, sizeof buf, kSamples[k].fmt, &args));
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_rt_vformat);

// Keeps each benchmark's time per iteration for the ratio line.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> real, cpu;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            real[r.benchmark_name()] = r.GetAdjustedRealTime();
            cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    // Both sides must print the same texts before their speed means anything.
    for (const sample &s : kSamples) {
        char a[128], b[128];
        host_sample(a, sizeof a, s);
        vmr_cpu cpu = guest_state(s);
        rt_args args;
        rt_args_regs(&args, &cpu, 3, 0);
        rt_vformat(b, sizeof b, s.fmt, &args);
        if (std::strcmp(a, b) != 0) {
            std::fprintf(stderr, "format_bench: \"%s\" gives \"%s\" on the host but \"%s\"\n", s.fmt, a, b);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // CPU time is the steadier figure on a shared machine; both are shown.
    double host_cpu = reporter.cpu["BM_host_vsnprintf"], mine_cpu = reporter.cpu["BM_rt_vformat"];
    double host_real = reporter.real["BM_host_vsnprintf"], mine_real = reporter.real["BM_rt_vformat"];
    if (host_cpu > 0 && host_real > 0) {
        std::printf("rt_vformat / host vsnprintf: CPU time ratio %.3f, real time ratio %.3f (goal <= 1.0)\n",
                    mine_cpu / host_cpu, mine_real / host_real);
    }
    benchmark::Shutdown();
    return 0;
}
