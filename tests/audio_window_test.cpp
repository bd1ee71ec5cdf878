// The sample game played in a window and heard through SDL's disk audio driver, which writes the
// device's exact output stream to a file: the title music from its first frame, sample for sample,
// at the rate the file has and the volume the settings give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_internal.h"
#include "core/core.h"
#include "media/media.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

const char *const g_apk = VMR_APP_DIR "/sample/vellumoor-sample.apk";

void collect(void *user, const float *frames, int count) {
    std::vector<float> *pcm = (std::vector<float> *)user;
    pcm->insert(pcm->end(), frames, frames + 2 * count);
}

// The APK entry decoded the way the game's sounds are: stereo float at the file's rate.
std::vector<float> decoded(const char *entry, int *rate) {
    std::vector<float> pcm;
    size_t size = 0;
    void *data = rt_apk_read(entry, &size);
    if (!data) return pcm;
    if (media *m = media_open(data, (int64_t)size, MEDIA_AUDIO)) {
        *rate = media_rate(m);
        while (media_audio_next(m, collect, &pcm)) {
        }
        media_close(m);
    }
    free(data);
    return pcm;
}

} // namespace

class WindowedAudio : public testing::Test {
  protected:
    static fs::path data;
    static void SetUpTestSuite() {
        data = fs::temp_directory_path() / ("vmr_audio_window_" + std::to_string(getpid()));
        ShellRun install = install_sample(data.string());
        ASSERT_EQ(install.status, 0) << install.output;
        std::ofstream(data / "VellumoorRecomp/vmr_settings.ini") << "[audio]\nvolume=50\n";
    }
    static void TearDownTestSuite() {
        if (!HasFailure()) fs::remove_all(data);
    }

    // A paced windowed run with SDL's disk audio driver: the frames it captured, interleaved
    // stereo float at 48 kHz, and what the program printed.
    static std::vector<float> play(const std::string &args, std::string *output) {
        const fs::path raw = data / "output.raw";
        fs::remove(raw);
        ShellRun run =
            shell_run("cd / && XDG_DATA_HOME='" + data.string() +
                      "' SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE='" + raw.string() +
                      "' SDL_VIDEO_DRIVER=offscreen '" VMR_APP_DIR "/VellumoorRecomp' --play --novsync "
                      "--max-rate 60 " +
                      args + " 2>&1");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("audio: output at 48000 Hz (disk, device 48000 Hz, "), std::string::npos)
            << run.output;
        *output = run.output;
        const std::string bytes = read_file(raw);
        std::vector<float> out(bytes.size() / sizeof(float));
        memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }
};
fs::path WindowedAudio::data;

TEST_F(WindowedAudio, TitleMusicIsHeardAtTheSettingsVolume) {
    std::string output;
    const std::vector<float> out = play("--frames 150", &output);
    EXPECT_NE(output.find("platform: playMusic(assets/music/moor.ogg, 2, 0)"), std::string::npos);
    const size_t frames = out.size() / 2;

    ASSERT_TRUE(rt_apk_try_init(g_apk));
    int rate = 0;
    const std::vector<float> music = decoded("assets/music/moor.ogg", &rate);
    ASSERT_EQ(rate, 22050);
    const int64_t length = (int64_t)music.size() / 2;
    // The track as the mixer plays it: the position advances by rate / 48000 source frames a
    // frame, at music volume 1 and master volume 0.5, and the game loops it: past the end it
    // restarts at exactly 0 (a slow run lasts longer than the track). Where the decoding thread
    // is behind, the position waits in silence for the rest of the device's chunk; the walk
    // allows for that.
    const double step = (double)rate / AUDIO_RATE;
    auto sample = [&](double position, int c) {
        const int64_t i = (int64_t)position;
        const float x = i < length ? music[2 * (size_t)i + (size_t)c] * 0.5f : 0.0f;
        return x > 1 ? 1 : x < -1 ? -1 : x;
    };
    auto silent = [&](size_t f) { return out[2 * f] == 0 && out[2 * f + 1] == 0; };
    size_t f = 0;
    while (f < frames && silent(f))
        f++;
    double position = 0;
    while (sample(position, 0) == 0 && sample(position, 1) == 0)
        position += step;
    ASSERT_LT(f, frames) << "no music in " << frames << " frames";
    size_t heard = 0, mismatches = 0, waits = 0;
    for (; f < frames; f++) {
        if ((int64_t)position >= length) position = 0;
        if (silent(f) && (sample(position, 0) != 0 || sample(position, 1) != 0)) {
            waits++;
            continue;
        }
        for (int c = 0; c < 2; c++)
            if (out[2 * f + c] != sample(position, c) && !mismatches++)
                ADD_FAILURE() << "frame " << heard << " of the track differs";
        position += step;
        heard++;
    }
    EXPECT_EQ(mismatches, 0u);
    // Half a second and more of the title was heard (the run lasts two and a half).
    EXPECT_GT(heard, (size_t)AUDIO_RATE / 2) << waits << " frames waited for the decoder";
}

// Into the first level and through it (the taps of sample/README.md): the level's wind, a
// 44.1 kHz stereo loop, fades in and is stopped at the gate. Every other sound of the run is
// mono, so the difference of the two sides carries the stereo sounds alone.
TEST_F(WindowedAudio, LevelWindFadesInAndStopsAtTheGate) {
    std::string output;
    const std::vector<float> out =
        play("--frames 330 --tap 60:640,360 --tap 120:320,432 --tap 180:1022,294", &output);
    EXPECT_NE(output.find("sound: wind looping on voice "), std::string::npos) << output;
    EXPECT_EQ(output.find("sound: wind looping on voice 0"), std::string::npos) << "the wind got no voice";
    const size_t frames = out.size() / 2;
    auto side = [&](size_t f) { return out[2 * f] - out[2 * f + 1]; };
    size_t first = 0, last = frames, heard = 0;
    while (first < frames && side(first) == 0)
        first++;
    while (last > first && side(last - 1) == 0)
        last--;
    for (size_t f = 0; f < first; f++)
        heard += out[2 * f] != 0;
    EXPECT_GT(heard, (size_t)AUDIO_RATE) << "the title and the map's music and voice, in mono, come first";
    ASSERT_LT(first, frames) << "no stereo sound in " << frames << " frames";
    // The fade: over its 1.5 seconds the volume rises from 0 to full, so the side's loudness in
    // its last quarter second is many times that of its first (the wind's own swell is within 2).
    const size_t quarter_second = AUDIO_RATE / 4;
    ASSERT_GT(last - first, 8 * quarter_second);
    auto rms = [&](size_t from) {
        double sum = 0;
        for (size_t f = from; f < from + quarter_second; f++)
            sum += (double)side(f) * side(f);
        return std::sqrt(sum / (double)quarter_second);
    };
    EXPECT_GT(rms(first + 5 * quarter_second), 4 * rms(first));
    // Stopped at the gate: the stereo sounds end well before the run does.
    EXPECT_GT(frames - last, (size_t)AUDIO_RATE / 4) << "no silence on the sides after the level";
}

// The ordinary device path: a PulseAudio server of the test's own with a null sink, whose monitor
// parec records while the game plays its title. The music arrives there at the settings' volume.
TEST_F(WindowedAudio, TitleMusicReachesAPulseAudioServer) {
    if (system("(command -v pulseaudio && command -v parec) >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pulseaudio or parec is not installed";
    const fs::path pa = data / "pulse", raw = pa / "recorded.raw";
    fs::remove_all(pa);
    fs::create_directories(pa / "run");
    const std::string env = "HOME='" + pa.string() + "' PULSE_RUNTIME_PATH='" + (pa / "run").string() +
                            "' PULSE_SERVER='unix:" + (pa / "native").string() + "' ";
    ShellRun run =
        shell_run("cd / && export " + env +
                  "; "
                  "pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no "
                  "-L 'module-null-sink sink_name=vmrsink rate=48000 channels=2' "
                  "-L 'module-native-protocol-unix auth-anonymous=1 socket=" +
                  (pa / "native").string() +
                  "' "
                  ">'" +
                  (pa / "server.log").string() +
                  "' 2>&1 & server=$!; "
                  "for i in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done; "
                  "pactl info >/dev/null 2>&1 || { echo 'no PulseAudio server'; kill $server; exit 77; }; "
                  "parec -d vmrsink.monitor --format=float32le --rate=48000 --channels=2 >'" +
                  raw.string() +
                  "' & rec=$!; sleep 0.3; "
                  "XDG_DATA_HOME='" +
                  data.string() +
                  "' SDL_AUDIO_DRIVER=pulseaudio SDL_VIDEO_DRIVER=offscreen '" VMR_APP_DIR
                  "/VellumoorRecomp' --play --novsync --max-rate 60 --frames 150 2>&1; status=$?; "
                  "sleep 0.5; kill $rec; kill $server; wait; exit $status");
    if (run.status == 77)
        GTEST_SKIP() << "a PulseAudio server could not start here: " << read_file(pa / "server.log");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("audio: output at 48000 Hz (pulseaudio, device "), std::string::npos)
        << run.output;

    const std::string bytes = read_file(raw);
    std::vector<float> out(bytes.size() / sizeof(float));
    memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    ASSERT_TRUE(rt_apk_try_init(g_apk));
    int rate = 0;
    const std::vector<float> music = decoded("assets/music/moor.ogg", &rate);
    float track_peak = 0, heard_peak = 0;
    for (float x : music)
        track_peak = std::max(track_peak, std::fabs(x));
    size_t heard = 0;
    for (size_t f = 0; f + 1 < out.size(); f += 2) {
        heard += out[f] != 0 || out[f + 1] != 0;
        heard_peak = std::max({heard_peak, std::fabs(out[f]), std::fabs(out[f + 1])});
    }
    // Over a second of it was heard, at the settings' half volume.
    EXPECT_GT(heard, (size_t)AUDIO_RATE) << out.size() / 2 << " frames recorded";
    EXPECT_NEAR(heard_peak, track_peak * 0.5f, track_peak * 0.1f);
}
