// What the cut-scene player's decoding costs against the film it plays: decoding the sample game's
// 720p intro and converting it to RGBA, as the player's decoding thread does, in CPU time of the
// whole process (the decoder's own threads included) against the film's length (goal <= 25 % of
// a core), and the slowest single picture against the 16.7 ms between the frames of a 60 Hz
// display (goal <= 1). The last lines report the ratios.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/media.h"

namespace {

const char *const kIntro = "assets/video/intro.mp4";
constexpr double kFrameInterval = 1.0 / 60;

struct film {
    void *data = nullptr;
    size_t size = 0;
};
film g_film;

double process_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
double wall_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// One pass over the film: its pictures, its length (the last picture's time plus one interval),
// the wait for the first picture (the player decodes it before its clock starts) and the longest
// wait for any later one.
struct pass {
    int pictures = 0;
    double length = 0, first = 0, slowest = 0;
};
pass decode_film() {
    pass p;
    media *m = media_open(g_film.data, (int64_t)g_film.size, MEDIA_VIDEO);
    if (!m) return p;
    std::vector<uint8_t> rgba((size_t)media_width(m) * (size_t)media_height(m) * 4);
    double time = 0, last = 0;
    for (;;) {
        const double t0 = wall_seconds();
        if (!media_video_next(m, rgba.data(), &time)) break;
        const double waited = wall_seconds() - t0;
        if (p.pictures == 0)
            p.first = waited;
        else
            p.slowest = std::max(p.slowest, waited);
        if (p.pictures > 0) p.length = time + (time - last);
        last = time;
        p.pictures++;
    }
    media_close(m);
    return p;
}

double g_cpu_per_pass, g_wall_per_pass, g_slowest, g_first, g_length;
std::vector<double> g_slowest_per_pass;
int g_pictures;

void BM_decode_720p_film(benchmark::State &state) {
    double cpu = 0, wall = 0;
    long passes = 0;
    for (auto _ : state) {
        const double c0 = process_cpu_seconds(), w0 = wall_seconds();
        const pass p = decode_film();
        cpu += process_cpu_seconds() - c0;
        wall += wall_seconds() - w0;
        passes++;
        g_slowest = std::max(g_slowest, p.slowest);
        g_first = std::max(g_first, p.first);
        g_slowest_per_pass.push_back(p.slowest);
        g_length = p.length;
        g_pictures = p.pictures;
    }
    g_cpu_per_pass = cpu / (double)passes;
    g_wall_per_pass = wall / (double)passes;
    state.counters["pictures"] = g_pictures;
    state.counters["process_cpu_ms"] = g_cpu_per_pass * 1e3;
}
BENCHMARK(BM_decode_720p_film)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char **argv) {
    if (!rt_apk_try_init(VMR_APP_DIR "/sample/vellumoor-sample.apk")) return 1;
    g_film.data = rt_apk_read(kIntro, &g_film.size);
    const pass check = g_film.data ? decode_film() : pass{};
    if (check.pictures < 60) {
        std::fprintf(stderr, "video_bench: the intro decodes to %d pictures\n", check.pictures);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_length > 0) {
        std::printf(
            "720p film, decoding and conversion / length of the film (%d pictures, %.2f s): process CPU "
            "time ratio %.3f, real time ratio %.3f (goal <= 0.25)\n",
            g_pictures, g_length, g_cpu_per_pass / g_length, g_wall_per_pass / g_length);
        // The slowest picture of a typical pass, and of the worst pass (another process taking the
        // cores shows there).
        std::sort(g_slowest_per_pass.begin(), g_slowest_per_pass.end());
        const double typical = g_slowest_per_pass[g_slowest_per_pass.size() / 2];
        std::printf(
            "slowest picture after the first / 60 Hz frame interval: %.2f ms / %.2f ms, ratio %.3f in the "
            "median pass, %.3f in the worst (goal <= 1.0); the first picture, decoded before the clock "
            "starts: %.2f ms\n",
            typical * 1e3, kFrameInterval * 1e3, typical / kFrameInterval, g_slowest / kFrameInterval,
            g_first * 1e3);
    }
    free(g_film.data);
    return 0;
}
