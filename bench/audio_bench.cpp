// What sound costs against the time it lasts: the mixer's CPU time per second of output with 64
// voices of mixed rates and pitches (goal <= 2 % of a core), decoding a minute of Ogg Vorbis music
// against its length (goal <= 2 %), and the device buffer SDL reports for the 48 kHz output (goal
// <= 2048 frames, about 43 ms). The last lines report the ratios.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "core/core.h"
#include "media/media.h"

namespace {

const char *const kSounds[][2] = {
    {"s44", "assets/s44.wav"}, // 44.1 kHz stereo
    {"s22", "assets/s22.wav"}, // 22.05 kHz mono
    {"s48", "assets/s48.wav"}, // 48 kHz mono
};
constexpr double kMusicSeconds = 60;

// One second of output from 64 looping voices, pitches spread from 0.5 to 2.
void BM_mix_second_64_voices(benchmark::State &state) {
    audio_reset();
    audio_mixer_start();
    for (auto &s : kSounds)
        rt_audio_load_sound(s[0], s[1]);
    for (int v = 0; v < AUDIO_MAX_VOICES; v++)
        if (!rt_audio_play_sound(kSounds[v % 3][0], true, 0.05f,
                                 0.5f + 1.5f * (float)v / (AUDIO_MAX_VOICES - 1))) {
            state.SkipWithError("a voice did not start");
            return;
        }
    static float chunk[2 * AUDIO_CHUNK_FRAMES];
    for (auto _ : state) {
        for (int done = 0; done < AUDIO_RATE; done += AUDIO_CHUNK_FRAMES) {
            audio_mix(chunk, AUDIO_RATE - done < AUDIO_CHUNK_FRAMES ? AUDIO_RATE - done : AUDIO_CHUNK_FRAMES);
            benchmark::ClobberMemory();
        }
    }
    audio_reset();
}
BENCHMARK(BM_mix_second_64_voices)->Unit(benchmark::kMillisecond);

void count_frames(void *user, const float *, int count) { *(long *)user += count; }

long decode_all(const void *data, size_t size) {
    long frames = 0;
    if (media *m = media_open(data, (int64_t)size, MEDIA_AUDIO)) {
        while (media_audio_next(m, count_frames, &frames)) {
        }
        media_close(m);
    }
    return frames;
}

void BM_decode_minute_of_vorbis(benchmark::State &state) {
    size_t size = 0;
    void *data = rt_apk_read("assets/music60.ogg", &size);
    if (!data) {
        state.SkipWithError("no music");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_all(data, size));
    free(data);
}
BENCHMARK(BM_decode_minute_of_vorbis)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratio lines.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> real, cpu; // seconds
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const double to_seconds = 1.0 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            real[r.benchmark_name()] = r.GetAdjustedRealTime() * to_seconds;
            cpu[r.benchmark_name()] = r.GetAdjustedCPUTime() * to_seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    if (!rt_apk_try_init(VMR_AUDIO_BENCH_APK)) return 1;
    // The music must decode whole before its speed means anything.
    size_t size = 0;
    void *music = rt_apk_read("assets/music60.ogg", &size);
    const long frames = music ? decode_all(music, size) : 0;
    free(music);
    if (frames < (long)(44100 * (kMusicSeconds - 0.1))) {
        std::fprintf(stderr, "audio_bench: the minute of music decodes to %ld frames\n", frames);
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mix_cpu = reporter.cpu["BM_mix_second_64_voices"],
                 mix_real = reporter.real["BM_mix_second_64_voices"];
    const double dec_cpu = reporter.cpu["BM_decode_minute_of_vorbis"] / kMusicSeconds,
                 dec_real = reporter.real["BM_decode_minute_of_vorbis"] / kMusicSeconds;
    if (mix_cpu > 0)
        std::printf("mixer, 64 voices / time of the output: CPU time ratio %.4f, real time ratio %.4f (goal "
                    "<= 0.02)\n",
                    mix_cpu, mix_real);
    if (dec_cpu > 0)
        std::printf("Vorbis decoding / length of the music: CPU time ratio %.4f, real time ratio %.4f (goal "
                    "<= 0.02)\n",
                    dec_cpu, dec_real);

    // The buffer SDL gives the default playback device for the output format. Without one, the
    // disk driver (into a scratch file) shows the buffer SDL picks for the format by itself.
    audio_reset();
    int buffer = 0, rate = 0;
    bool device = rt_audio_init() && audio_device_buffer(&buffer, &rate);
    const char *note = "";
    const std::string scratch = "/tmp/vmr_audio_bench_" + std::to_string(getpid()) + ".raw";
    if (!device) {
        audio_reset();
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
        SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, scratch.c_str());
        device = rt_audio_init() && audio_device_buffer(&buffer, &rate);
        note = ", no playback device here";
    }
    if (device) {
        const char *driver = SDL_GetCurrentAudioDriver();
        std::printf(
            "device buffer (%s%s): %d frames at %d Hz, %.1f ms; / 2048 frames: ratio %.3f (goal <= 1.0)\n",
            driver ? driver : "?", note, buffer, rate, 1000.0 * buffer / rate, buffer / 2048.0);
    } else {
        std::printf("device buffer: no playback device here\n");
    }
    audio_reset();
    std::remove(scratch.c_str());
    benchmark::Shutdown();
    return 0;
}
