// The mixer over sounds whose every sample is known (ramps and full-scale blocks in a small APK):
// its rules as one table mixed directly, and the same output through SDL's disk audio driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "core/core.h"
#include "media/media.h"

namespace {

const std::string g_apk = VMR_MEDIA_FIXTURES "/sounds.apk";

// The APK's sounds, sample by sample (frame k, channel c).
struct source {
    const char *entry;
    int64_t frames;
    float (*sample)(int64_t k, int c);
};
const source g_sources[] = {
    {"sfx/ramp44k.wav", 20000, [](int64_t k, int) { return (float)k / 32768; }},
    {"sfx/ramp22k.wav", 20000, [](int64_t k, int c) { return (float)(c ? -k : k) / 32768; }},
    {"sfx/ramp48k.wav", 1000, [](int64_t k, int) { return (float)(16 * k) / 32768; }},
    {"sfx/full48k.wav", 4800, [](int64_t k, int) { return k < 2400 ? 32767.0f / 32768 : -1.0f; }},
    {"sfx/tone441.wav", 44100,
     [](int64_t k, int) { return (float)std::lround(16384 * std::sin(2 * M_PI * (double)k / 100)) / 32768; }},
};

const source *source_of(const char *entry) {
    for (const source &s : g_sources)
        if (!strcmp(s.entry, entry)) return &s;
    return nullptr;
}

int g_listener_calls;
void count_listener(const char *) { g_listener_calls++; }

template <typename F> std::string log_of(F fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

float clamp1(float x) { return x > 1 ? 1 : x < -1 ? -1 : x; }

} // namespace

TEST(Mixer, Rules) {
    ASSERT_TRUE(rt_apk_try_init(g_apk.c_str()));
    const float none = NAN;
    struct row {
        const char *name;
        const char *file;   // loaded as "s" and played
        int fillers;        // sounds loaded under other names first
        const char *reload; // loaded again as "s" afterwards, or null
        int voices;         // started together
        bool loop;
        float volume, pitch, set_pitch, set_volume, master;
        // What should happen:
        int started;        // voices that got an id
        double step;        // source frames per output frame
        float factor;       // the master volume in effect
        bool playing_after; // after 12288 frames
        float pitch_after, volume_after;
        const char *log; // a line the row must log, or null
    };
    // clang-format off
    const row rows[] = {
        {"44.1 kHz at pitch 1",              "sfx/ramp44k.wav", 0,   nullptr,           1,  false, 1,         1,  none, none,  1,    1,  0.91875,   1,    true,  1,    1,         nullptr},
        {"44.1 kHz at pitch 2",              "sfx/ramp44k.wav", 0,   nullptr,           1,  false, 1,         2,  none, none,  1,    1,  1.8375,    1,    false, 1,    0,         nullptr},
        {"22.05 kHz stereo",                 "sfx/ramp22k.wav", 0,   nullptr,           1,  false, 1,         1,  none, none,  1,    1,  0.459375,  1,    true,  1,    1,         nullptr},
        {"pitch 0 plays at 1",               "sfx/ramp44k.wav", 0,   nullptr,           1,  false, 1,         0,  none, none,  1,    1,  0.91875,   1,    true,  1,    1,         nullptr},
        {"a negative pitch plays at 1",      "sfx/ramp44k.wav", 0,   nullptr,           1,  false, 1,         -3, none, none,  1,    1,  0.91875,   1,    true,  1,    1,         nullptr},
        {"setting pitch 0 keeps the pitch",  "sfx/ramp22k.wav", 0,   nullptr,           1,  false, 1,         2,  0,    none,  1,    1,  0.91875,   1,    true,  2,    1,         nullptr},
        {"setting pitch -1 keeps the pitch", "sfx/ramp22k.wav", 0,   nullptr,           1,  false, 1,         2,  -1,   none,  1,    1,  0.91875,   1,    true,  2,    1,         nullptr},
        {"setting pitch 1.5",                "sfx/ramp22k.wav", 0,   nullptr,           1,  false, 1,         1,  1.5f, none,  1,    1,  0.6890625, 1,    true,  1.5f, 1,         nullptr},
        {"master volume 1.7 is 1",           "sfx/ramp44k.wav", 0,   nullptr,           1,  false, 1,         1,  none, none,  1.7f, 1,  0.91875,   1,    true,  1,    1,         nullptr},
        {"master volume -1 is 0",            "sfx/ramp44k.wav", 0,   nullptr,           1,  false, 1,         1,  none, none,  -1,   1,  0.91875,   0,    true,  1,    1,         nullptr},
        {"master volume 0.5 halves",         "sfx/ramp44k.wav", 0,   nullptr,           1,  false, 1,         1,  none, none,  0.5f, 1,  0.91875,   0.5f, true,  1,    1,         nullptr},
        {"volume 3, clipped at 1",           "sfx/ramp44k.wav", 0,   nullptr,           1,  false, 3,         1,  none, none,  1,    1,  0.91875,   1,    true,  1,    3,         nullptr},
        {"volume -0.5 set later",            "sfx/ramp44k.wav", 0,   nullptr,           1,  false, 1,         1,  none, -0.5f, 1,    1,  0.91875,   1,    true,  1,    -0.5f,     nullptr},
        {"two full-scale voices clip",       "sfx/full48k.wav", 0,   nullptr,           2,  true,  1,         1,  none, none,  1,    2,  1,         1,    true,  1,    1,         nullptr},
        {"a loop wraps without a gap",       "sfx/ramp48k.wav", 0,   nullptr,           1,  true,  1,         1,  none, none,  1,    1,  1,         1,    true,  1,    1,         nullptr},
        {"a voice ends after its end",       "sfx/ramp48k.wav", 0,   nullptr,           1,  false, 1,         1,  none, none,  1,    1,  1,         1,    false, 1,    0,         nullptr},
        {"64 voices; the 65th gets none",    "sfx/ramp44k.wav", 0,   nullptr,           65, false, 1.0f / 64, 1,  none, none,  1,    64, 0.91875,   1,    true,  1,    1.0f / 64, nullptr},
        {"the 161st sound",                  "sfx/ramp44k.wav", 160, nullptr,           1,  false, 1,         1,  none, none,  1,    0,  0,         1,    false, 1,    0,         "audio: too many sounds\n"},
        {"a name loaded twice",              "sfx/ramp44k.wav", 0,   "sfx/ramp48k.wav", 1,  false, 1,         1,  none, none,  1,    1,  0.91875,   1,    true,  1,    1,         nullptr},
        {"an undecodable file",              "sfx/broken.wav",  0,   nullptr,           1,  false, 1,         1,  none, none,  1,    0,  0,         1,    false, 1,    0,         "audio: could not decode sfx/broken.wav\n"},
        {"a missing entry",                  "sfx/missing.wav", 0,   nullptr,           1,  false, 1,         1,  none, none,  1,    0,  0,         1,    false, 1,    0,         "audio: playSound of unknown sound s\n"},
    };
    // clang-format on
    const int chunks[] = {1000, AUDIO_CHUNK_FRAMES, AUDIO_CHUNK_FRAMES, 3096};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        audio_reset();
        audio_mixer_start();
        rt_audio_set_sound_listener(count_listener);
        g_listener_calls = 0;
        std::vector<uint64_t> ids;
        const std::string log = log_of([&] {
            for (int i = 0; i < r.fillers; i++)
                rt_audio_load_sound(("filler " + std::to_string(i)).c_str(), "sfx/ramp48k.wav");
            rt_audio_load_sound("s", r.file);
            if (r.reload) rt_audio_load_sound("s", r.reload);
            rt_audio_master_volume(r.master);
            for (int i = 0; i < r.voices; i++)
                ids.push_back(rt_audio_play_sound("s", r.loop, r.volume, r.pitch));
        });
        if (r.log) {
            EXPECT_NE(log.find(r.log), std::string::npos) << log;
        }
        // The listener hears every start of a known sound, whether or not a voice was free.
        EXPECT_EQ(g_listener_calls, r.started ? r.voices : 0);
        for (int i = 0; i < r.voices; i++)
            EXPECT_EQ(ids[i], i < r.started ? (uint64_t)i + 1 : 0) << i;
        for (uint64_t id : ids) {
            if (!std::isnan(r.set_pitch)) rt_audio_set_pitch(id, r.set_pitch);
            if (!std::isnan(r.set_volume)) rt_audio_set_volume(id, r.set_volume);
        }

        std::vector<float> out;
        for (int n : chunks) {
            float chunk[2 * AUDIO_CHUNK_FRAMES];
            audio_mix(chunk, n);
            out.insert(out.end(), chunk, chunk + 2 * n);
        }
        // What the voices should have made: each output frame takes the source frame at the
        // truncated position, which advances by the step and wraps by the length.
        const source *src = r.started ? source_of(r.file) : nullptr;
        const float volume = std::isnan(r.set_volume) ? r.volume : r.set_volume;
        double position = 0;
        bool on = src != nullptr;
        for (size_t f = 0; f < out.size() / 2; f++) {
            float mix[2] = {0, 0};
            if (on && position >= (double)src->frames) {
                if (r.loop)
                    while (position >= (double)src->frames)
                        position -= (double)src->frames;
                else
                    on = false;
            }
            if (on) {
                for (int v = 0; v < r.started; v++)
                    for (int c = 0; c < 2; c++)
                        mix[c] += src->sample((int64_t)position, c) * volume;
                position += r.step;
            }
            for (int c = 0; c < 2; c++)
                ASSERT_EQ(out[2 * f + c], clamp1(mix[c] * r.factor)) << "frame " << f << c;
        }

        const uint64_t first = ids.empty() ? 0 : ids[0];
        EXPECT_EQ(rt_audio_playing(first), r.playing_after ? 1 : 0);
        EXPECT_EQ(rt_audio_get_pitch(first), r.playing_after ? r.pitch_after : 1.0f);
        EXPECT_EQ(rt_audio_get_volume(first), r.playing_after ? r.volume_after : 0.0f);
        EXPECT_EQ(rt_audio_playing(0), 0);
        int64_t frames = 0;
        int rate = 0;
        EXPECT_EQ(audio_sound_info("s", &frames, &rate), r.started > 0);
        if (r.reload) {
            EXPECT_EQ(rate, 44100); // still the first file's
        }
    }
    audio_reset();
}

// Stopping a voice silences it in the next chunk, and a stopped id stays stopped.
TEST(Mixer, StopSilencesTheVoice) {
    ASSERT_TRUE(rt_apk_try_init(g_apk.c_str()));
    audio_reset();
    audio_mixer_start();
    rt_audio_load_sound("s", "sfx/ramp48k.wav");
    const uint64_t id = rt_audio_play_sound("s", true, 1, 1);
    float chunk[2 * 512];
    audio_mix(chunk, 512);
    EXPECT_EQ(chunk[2 * 511], 16.0f * 511 / 32768);
    rt_audio_stop_sound(id);
    EXPECT_EQ(rt_audio_playing(id), 0);
    audio_mix(chunk, 512);
    for (float x : chunk)
        ASSERT_EQ(x, 0.0f);
    rt_audio_set_volume(id, 1); // acts on no voice
    EXPECT_EQ(rt_audio_get_volume(id), 0.0f);
    // The freed voice serves the next sound under a new id.
    EXPECT_EQ(rt_audio_play_sound("s", false, 1, 1), id + 1);
    audio_reset();
}

// Without rt_audio_init nothing plays and nothing is loaded.
TEST(Mixer, WithoutAudioEverythingAnswersAtOnce) {
    ASSERT_TRUE(rt_apk_try_init(g_apk.c_str()));
    audio_reset();
    rt_audio_load_sound("s", "sfx/ramp48k.wav");
    EXPECT_EQ(rt_audio_play_sound("s", false, 1, 1), 0u);
    EXPECT_EQ(rt_audio_get_pitch(1), 1.0f);
    EXPECT_EQ(rt_audio_music_time(), 0.0f);
    int64_t frames;
    int rate;
    audio_mixer_start();
    EXPECT_FALSE(audio_sound_info("s", &frames, &rate));
    audio_reset();
}

namespace {

// Starts the mixer on its own with a track and waits until the track is decoded whole, so that
// what the mixer makes no longer depends on the decoding thread's progress.
void start_music(const char *path, bool loop) {
    audio_reset();
    audio_mixer_start();
    rt_audio_play_music(path, loop);
    for (int i = 0; i < 5000 && !audio_music_done(); i++)
        SDL_Delay(1);
    ASSERT_TRUE(audio_music_done());
}

std::vector<float> mix_frames(int frames) {
    std::vector<float> out(2 * (size_t)frames);
    for (int at = 0; at < frames; at += AUDIO_CHUNK_FRAMES)
        audio_mix(out.data() + 2 * at, std::min(AUDIO_CHUNK_FRAMES, frames - at));
    return out;
}

} // namespace

// A track plays its frames at its rate and volume, ends without a loop and keeps its end time.
TEST(Music, PlaysToItsEnd) {
    ASSERT_TRUE(rt_apk_try_init(g_apk.c_str()));
    start_music("sfx/ramp44k.wav", false);
    rt_audio_music_volume(0.5f);
    const std::vector<float> out = mix_frames(24000); // past the end: 20000 / 0.91875 frames
    double position = 0;
    size_t f = 0;
    for (; position < 20000; f++, position += 0.91875)
        for (int c = 0; c < 2; c++)
            ASSERT_EQ(out[2 * f + c], (float)(int64_t)position / 32768 * 0.5f) << f;
    for (; f < 24000; f++)
        ASSERT_TRUE(out[2 * f] == 0 && out[2 * f + 1] == 0) << f;
    const float end = rt_audio_music_time();
    EXPECT_NEAR(end, 20000.0 / 44100, 1e-4);
    mix_frames(4096);
    EXPECT_EQ(rt_audio_music_time(), end);

    // Looping, the track restarts exactly at its first frame, whatever fraction was left over.
    start_music("sfx/ramp44k.wav", true);
    const std::vector<float> looped = mix_frames(24000);
    position = 0;
    for (f = 0; position < 20000; f++)
        position += 0.91875;
    ASSERT_GT(position, 20000.0); // a fraction is left over at the wrap
    EXPECT_EQ(looped[2 * f - 2], 19999.0f / 32768);
    EXPECT_EQ(looped[2 * f], 0.0f);
    EXPECT_EQ(looped[2 * f + 2], 0.0f);
    EXPECT_EQ(looped[2 * f + 4], 1.0f / 32768);
    audio_reset();
}

// A looping ten-second track reports times that return to 0 after ten seconds.
TEST(Music, LoopsBackToTheStart) {
    ASSERT_TRUE(rt_apk_try_init(g_apk.c_str()));
    start_music("music/tone10s.ogg", true);
    float before = 0, wrapped_at = 0;
    for (int chunk = 0; chunk < 12 * AUDIO_RATE / AUDIO_CHUNK_FRAMES; chunk++) {
        mix_frames(AUDIO_CHUNK_FRAMES);
        const float t = rt_audio_music_time();
        if (t < before && wrapped_at == 0) wrapped_at = before;
        before = t;
    }
    EXPECT_NEAR(wrapped_at, 10.0, 0.1);
    EXPECT_GT(before, 1.5f); // and it went on from the start
    EXPECT_LT(before, 2.5f);
    audio_reset();
}

// Disabled music pauses where it is; stopped music is silent; a new track starts from 0 and the
// replaced one is freed.
TEST(Music, PausesStopsAndSwitches) {
    ASSERT_TRUE(rt_apk_try_init(g_apk.c_str()));
    start_music("sfx/ramp48k.wav", true);
    mix_frames(300);
    const float t = rt_audio_music_time();
    EXPECT_NEAR(t, 300.0 / 48000, 1e-6);
    rt_audio_music_enabled(0);
    std::vector<float> out = mix_frames(1000);
    for (float x : out)
        ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(rt_audio_music_time(), t);
    rt_audio_music_enabled(1);
    out = mix_frames(2);
    EXPECT_EQ(out[0], 16.0f * 300 / 32768); // on from the frame it paused at
    EXPECT_EQ(out[2], 16.0f * 301 / 32768);
    rt_audio_stop_music();
    out = mix_frames(1000);
    for (float x : out)
        ASSERT_EQ(x, 0.0f);

    rt_audio_play_music("music/tone10s.ogg", true);
    rt_audio_play_music("sfx/ramp44k.wav", false); // replaces the first at once
    EXPECT_EQ(rt_audio_music_time(), 0.0f);
    for (int i = 0; i < 5000 && audio_music_records() > 1; i++)
        SDL_Delay(1);
    EXPECT_EQ(audio_music_records(), 1); // each replaced track freed, the current one kept
    for (int i = 0; i < 5000 && !audio_music_done(); i++)
        SDL_Delay(1);
    out = mix_frames(3);
    EXPECT_EQ(out[4], 1.0f / 32768); // the ramp from its start: frame 2 is at 1.8375

    audio_reset();
    EXPECT_EQ(audio_music_records(), 0);
}

// A track that cannot be decoded is current but silent, at time 0.
TEST(Music, UndecodableTrackIsSilent) {
    ASSERT_TRUE(rt_apk_try_init(g_apk.c_str()));
    const std::string log = log_of([] { start_music("sfx/broken.wav", true); });
    EXPECT_NE(log.find("audio: could not decode music\n"), std::string::npos) << log;
    for (float x : mix_frames(1000))
        ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(rt_audio_music_time(), 0.0f);
    audio_reset();
}

namespace {

// The frames SDL's disk driver wrote while `play` ran: the device's exact output stream.
template <typename F> std::vector<float> capture(const char *name, std::string *log, F play) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vmr_audio_" + std::to_string(getpid()) + "_" + name + ".raw"))
                                 .string();
    audio_reset();
    // Hints, not the environment: SDL keeps its own copy of that from its first use.
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
    SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, path.c_str());
    *log = log_of([] { EXPECT_TRUE(rt_audio_init()); });
    play();
    audio_reset(); // closes the device, and with it the file
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    std::filesystem::remove(path);
    std::vector<float> out(bytes.size() / sizeof(float));
    memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

bool silent(const std::vector<float> &s, size_t frame) { return s[2 * frame] == 0 && s[2 * frame + 1] == 0; }

} // namespace

// Sounds through the real device path: SDL's disk driver writes the stream the device would play.
// After the sound starts, every captured sample is the one the mixer's rules give, until the stop;
// then the stream stays silent.
TEST(Device, DiskDriverCapturesTheExactMix) {
    ASSERT_TRUE(rt_apk_try_init(g_apk.c_str()));
    struct row {
        const char *name;
        const char *file;
        bool music; // played as the music track, with the volume as music volume
        int voices;
        float volume, pitch, master;
        double step;
        double hz; // of the captured tone; 0: not a tone
    };
    const row rows[] = {
        {"tone", "sfx/tone441.wav", false, 1, 1, 1, 1, 0.91875, 441},
        {"pitch2", "sfx/tone441.wav", false, 1, 0.5f, 2, 1, 1.8375, 882},
        {"master", "sfx/tone441.wav", false, 1, 1, 1, 0.5f, 0.91875, 441},
        {"clip", "sfx/full48k.wav", false, 2, 1, 1, 1, 1, 0},
        {"music", "sfx/tone441.wav", true, 1, 0.5f, 1, 0.5f, 0.91875, 441},
    };
    constexpr int play_ms = 300, silence_ms = 200;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string log;
        float music_time = 0;
        const std::vector<float> out = capture(r.name, &log, [&] {
            rt_audio_master_volume(r.master);
            std::vector<uint64_t> ids;
            if (r.music) {
                rt_audio_music_volume(r.volume);
                rt_audio_play_music(r.file, true);
                // The track opens on the music thread: the window starts once it is heard (an
                // emulated or busy machine may take longer than the window to open it).
                for (int i = 0; i < 500 && rt_audio_music_time() <= 0; i++)
                    SDL_Delay(10);
            } else {
                rt_audio_load_sound("s", r.file);
                for (int i = 0; i < r.voices; i++)
                    ids.push_back(rt_audio_play_sound("s", true, r.volume, r.pitch));
            }
            SDL_Delay(play_ms);
            music_time = rt_audio_music_time();
            for (uint64_t id : ids)
                rt_audio_stop_sound(id);
            if (r.music) rt_audio_stop_music();
            SDL_Delay(silence_ms);
        });
        EXPECT_NE(log.find("audio: output at 48000 Hz (disk, device 48000 Hz, "), std::string::npos) << log;
        const source *src = source_of(r.file);
        const size_t frames = out.size() / 2;
        // The sound as the rules make it, from its start: the position advances by the step and
        // wraps by the length.
        std::vector<float> sound(2 * frames + 4);
        double position = 0;
        for (size_t f = 0; f < frames + 2; f++) {
            while (position >= (double)src->frames)
                position -= (double)src->frames;
            for (int c = 0; c < 2; c++) {
                float mix = 0;
                for (int v = 0; v < r.voices; v++)
                    mix += src->sample((int64_t)position, c) * r.volume;
                sound[2 * f + c] = clamp1(mix * r.master);
            }
            position += r.step;
        }
        auto expected = [&](size_t f, int c) { return sound[2 * f + c]; };
        size_t first = 0, last = frames;
        while (first < frames && silent(out, first))
            first++;
        while (last > first && silent(out, last - 1))
            last--;
        size_t lead = 0; // the sound's own leading silence
        while (expected(lead, 0) == 0 && expected(lead, 1) == 0)
            lead++;
        ASSERT_GE(first, lead) << "nothing was heard in " << frames << " frames; " << log;
        const size_t onset = first - lead;
        // Played for a good part of the time asked, then silent for a good part of the pause (the
        // device's buffer and a busy machine blur both ends).
        EXPECT_GT(last - onset, (size_t)(play_ms * 48 / 4));
        EXPECT_GT(frames - last, (size_t)(silence_ms * 48 / 4)) << "silence after the stop";
        for (size_t f = onset; f < last; f++)
            for (int c = 0; c < 2; c++)
                ASSERT_EQ(out[2 * f + c], expected(f - onset, c)) << "frame " << f - onset;
        // Without the stop the sound would have gone on.
        EXPECT_FALSE(expected(last - onset, 0) == 0 && expected(last - onset + 1, 0) == 0);
        if (r.music) {
            // The track's time is where the device had got to: within the frames heard.
            EXPECT_GT(music_time, (double)(first - onset) / AUDIO_RATE);
            EXPECT_LE(music_time, (double)(last - onset) / AUDIO_RATE);
        }
        if (r.hz > 0) {
            int changes = 0;
            for (size_t f = onset + 1; f < last; f++)
                changes += (out[2 * f] >= 0) != (out[2 * f - 2] >= 0);
            EXPECT_NEAR(changes / 2.0 / ((double)(last - onset) / AUDIO_RATE), r.hz, r.hz * 0.01);
        }
    }
}
