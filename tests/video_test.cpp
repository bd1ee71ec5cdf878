// The video player in a real window (SDL's offscreen driver over Mesa's GL ES) with its sound
// track heard through SDL's disk audio driver. The test plays the frame loop's part: it calls
// rt_video_frame as the loop would and reads back what the window shows. The sample game's intro
// film shows its frame number as a row of cells (sample/tools/make_media.py); its sound track is a
// steady tone from the first sample.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "disk_clock.h"
#include "gfx/gfx.h"
#include "gl_window.h"
#include "media/media.h"
#include "os/os.h"
#include "test_shell.h"
#include "video/video_internal.h"

namespace fs = std::filesystem;

namespace {

const char *const SAMPLE_APK = VMR_APP_DIR "/sample/vellumoor-sample.apk";
const char *const FILMS_APK = VMR_MEDIA_FIXTURES "/films.apk";
const char *const INTRO = "assets/video/intro.mp4";

// The intro's layout, as sample/tools/make_media.py draws it.
constexpr int FILM_W = 1280, FILM_H = 720, FILM_RATE = 30, FILM_FRAMES = 120;
constexpr int CELL = 100, CELL_STEP = 120, CELLS_X = 50, CELLS_Y = 560, BITS = 8;

// The window: 1920x1200 shows the 16:9 film at scale 1.5 with bars of 60 pixels above and below;
// a 1600x600 part of it, at scale 600/720 with bars at the sides.
constexpr int WINDOW_W = 1920, WINDOW_H = 1200;

// A picture read back from the window, rows top down.
struct shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t *at(int x, int y) const { return &rgba[((size_t)y * (size_t)width + (size_t)x) * 4]; }
    bool black(int x, int y) const { return at(x, y)[0] == 0 && at(x, y)[1] == 0 && at(x, y)[2] == 0; }
};

shot read_window(int width, int height) {
    shot s;
    s.width = width;
    s.height = height;
    std::vector<uint8_t> bottom_up((size_t)width * (size_t)height * 4);
    rt_overlay_read_pixels(width, height, bottom_up.data());
    s.rgba.resize(bottom_up.size());
    for (int y = 0; y < height; y++)
        memcpy(&s.rgba[(size_t)y * (size_t)width * 4],
               &bottom_up[(size_t)(height - 1 - y) * (size_t)width * 4], (size_t)width * 4);
    return s;
}

// Where the film lies in a width x height window: its scale and top left corner.
struct fit {
    double scale, x, y;
};
fit film_fit(int width, int height) {
    const double s = std::min((double)width / FILM_W, (double)height / FILM_H);
    return {s, (width - FILM_W * s) / 2, (height - FILM_H * s) / 2};
}

// The mean colour of a 9x9 patch around a point of the film (film pixels).
void patch(const shot &s, double fx, double fy, double rgb[3]) {
    const fit f = film_fit(s.width, s.height);
    const int cx = (int)(f.x + fx * f.scale), cy = (int)(f.y + fy * f.scale);
    rgb[0] = rgb[1] = rgb[2] = 0;
    for (int y = cy - 4; y <= cy + 4; y++)
        for (int x = cx - 4; x <= cx + 4; x++)
            for (int c = 0; c < 3; c++)
                rgb[c] += s.at(x, y)[c] / 81.0;
}

// The frame number the picture shows, or -1 when it is not a frame of the intro.
int frame_number(const shot &s) {
    double rgb[3];
    auto cell = [&](int i) { patch(s, CELLS_X + i * CELL_STEP + CELL / 2.0, CELLS_Y + CELL / 2.0, rgb); };
    cell(0);
    if (!(rgb[0] > 200 && rgb[1] < 60 && rgb[2] < 60)) return -1;
    cell(BITS + 1);
    if (!(rgb[1] > 200 && rgb[0] < 60 && rgb[2] < 60)) return -1;
    int n = 0;
    for (int i = 1; i <= BITS; i++) {
        cell(i);
        const double mean = (rgb[0] + rgb[1] + rgb[2]) / 3;
        if (mean > 40 && mean < 215) return -1; // neither white nor black
        n = n * 2 + (mean >= 128);
    }
    return n;
}

double seconds_since(uint64_t t0) { return (double)(os_ticks_ns() - t0) / 1e9; }
void sleep_until(uint64_t t0, double seconds) {
    const uint64_t deadline = t0 + (uint64_t)(seconds * 1e9);
    const uint64_t now = os_ticks_ns();
    if (deadline > now) SDL_DelayNS(deadline - now);
}

void collect(void *user, const float *frames, int count) {
    std::vector<float> *pcm = (std::vector<float> *)user;
    pcm->insert(pcm->end(), frames, frames + 2 * count);
}

// The APK entry's sound track decoded the way the mixer gets it.
std::vector<float> sound_track(const char *entry) {
    std::vector<float> pcm;
    size_t size = 0;
    void *data = rt_apk_read(entry, &size);
    if (!data) return pcm;
    if (media *m = media_open(data, (int64_t)size, MEDIA_AUDIO)) {
        EXPECT_EQ(media_rate(m), AUDIO_RATE);
        while (media_audio_next(m, collect, &pcm)) {
        }
        media_close(m);
    }
    free(data);
    return pcm;
}

// The first frame at or after `from` that is not silent; `frames` when there is none.
size_t first_sound(const std::vector<float> &out, size_t from) {
    size_t f = from;
    while (f < out.size() / 2 && out[2 * f] == 0 && out[2 * f + 1] == 0)
        f++;
    return f;
}

// One window and context for the suite; each test opens the audio device afresh, so that the disk
// driver's file holds that test's sound alone.
class Player : public testing::Test {
  protected:
    static SDL_Window *window;
    static SDL_GLContext context;
    static fs::path dir;

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("vmr_video_" + std::to_string(getpid()));
        fs::create_directories(dir);
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
        SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, (dir / "out.raw").c_str());
        // 480 frames are exactly 10 ms at 48 kHz, which the disk driver waits between writes: its
        // file then keeps time with the clock.
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, "480");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        ASSERT_TRUE(open_gl_window("video", WINDOW_W, WINDOW_H, &window, &context)) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        rt_overlay_reset();
        SDL_GL_DestroyContext(context);
        SDL_DestroyWindow(window);
        SDL_Quit();
        if (!HasFailure()) fs::remove_all(dir);
    }

    void SetUp() override {
        ASSERT_TRUE(rt_apk_try_init(SAMPLE_APK));
        ASSERT_TRUE(rt_audio_init());
        rt_video_init();
        // The device is running before anything plays.
        SDL_Delay(100);
    }
    void TearDown() override {
        video_reset();
        audio_reset();
    }

    // Closes the device and returns what it played, interleaved stereo float at 48 kHz.
    static std::vector<float> heard() {
        audio_reset();
        const std::string bytes = read_file(dir / "out.raw");
        std::vector<float> out(bytes.size() / sizeof(float));
        memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }

    // One frame of the loop: the video drawn into a width x height window, as the loop would.
    static void frame(int width = WINDOW_W, int height = WINDOW_H) {
        rt_video_frame(width, height);
        SDL_GL_SwapWindow(window);
    }
};
SDL_Window *Player::window;
SDL_GLContext Player::context;
fs::path Player::dir;

// Frames read back at chosen moments are the ones whose time has come (or the one before, when
// the next was due only just then), drawn at the largest scale that fits with black bars: above
// and below in a 1920x1200 window (scale 1.5, 60 pixels), at the sides in a 1600x600 one.
TEST_F(Player, ShowsTheDueFrameWithBlackBars) {
    struct moment {
        double at; // seconds after the start
        int width, height;
    } moments[] = {{0.0, 1920, 1200}, {0.35, 1600, 600}, {0.9, 1920, 1200}, {1.55, 1600, 600},
                   {2.2, 1920, 1200}, {3.05, 1600, 600}, {3.6, 1920, 1200}};
    testing::internal::CaptureStderr();
    const uint64_t asked = os_ticks_ns();
    rt_video_play(INTRO);
    const uint64_t start = os_ticks_ns();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("video: playing assets/video/intro.mp4 (1280x720)"), std::string::npos) << log;
    ASSERT_EQ(rt_video_playing(), 1);
    // The player's clock started between `asked` and `start`: it is ahead of ours by at most this.
    const double lead = (double)(start - asked) / 1e9;
    for (const moment &m : moments) {
        SCOPED_TRACE(m.at);
        // The loop's pace up to the moment: a frame every 16 ms, in a small window, which leaves the
        // decoding thread the processor it would have beside a real display's frames.
        while (seconds_since(start) + 0.016 < m.at) {
            frame(320, 180);
            SDL_DelayNS(16000000);
        }
        sleep_until(start, m.at);
        // The player reads its clock while drawing: by its clock, not before `before` and not after
        // `after` (however long a busy machine keeps either thread waiting).
        const double before = seconds_since(start);
        rt_video_frame(m.width, m.height);
        const double after = seconds_since(start) + lead;
        const shot s = read_window(m.width, m.height);
        SDL_GL_SwapWindow(window);
        const int n = frame_number(s);
        const int due_first = std::min((int)(before * FILM_RATE), FILM_FRAMES - 1);
        const int due_last = std::min((int)(after * FILM_RATE), FILM_FRAMES - 1);
        EXPECT_GE(n, due_first - 1) << "shown at " << before << " to " << after << " s";
        EXPECT_LE(n, due_last) << "shown at " << before << " to " << after << " s";

        // The bars are black to the pixel; the picture starts at the next one.
        const fit f = film_fit(m.width, m.height);
        const int left = (int)std::ceil(f.x - 0.5), top = (int)std::ceil(f.y - 0.5);
        const int right = m.width - left, bottom = m.height - top; // one past the picture
        for (int y = 0; y < m.height; y += 7) {
            if (left > 0) {
                EXPECT_TRUE(s.black(left - 1, y) && s.black(0, y)) << "left bar at " << y;
                EXPECT_TRUE(s.black(right, y) && s.black(m.width - 1, y)) << "right bar at " << y;
            }
            if (y >= top && y < bottom) {
                EXPECT_FALSE(s.black(left, y)) << "picture's left edge at " << y;
                EXPECT_FALSE(s.black(right - 1, y)) << "picture's right edge at " << y;
            }
        }
        for (int x = 0; x < m.width; x += 7) {
            if (top > 0) {
                EXPECT_TRUE(s.black(x, top - 1) && s.black(x, 0)) << "top bar at " << x;
                EXPECT_TRUE(s.black(x, bottom) && s.black(x, m.height - 1)) << "bottom bar at " << x;
            }
            if (x >= left && x < right) {
                EXPECT_FALSE(s.black(x, top)) << "picture's top edge at " << x;
                EXPECT_FALSE(s.black(x, bottom - 1)) << "picture's bottom edge at " << x;
            }
        }
        if (m.width == 1920) {
            EXPECT_EQ(top, 60);
            EXPECT_EQ(left, 0);
        } else {
            EXPECT_EQ(left, 267);
            EXPECT_EQ(top, 0);
        }
        if (HasFailure()) {
            // Kept for a look at what was on screen.
            std::vector<uint32_t> argb((size_t)m.width * (size_t)m.height);
            for (size_t i = 0; i < argb.size(); i++)
                argb[i] = 0xff000000u | (uint32_t)s.rgba[4 * i] << 16 | (uint32_t)s.rgba[4 * i + 1] << 8 |
                          s.rgba[4 * i + 2];
            rt_image_save_png((dir / "failed.png").c_str(), m.width, m.height, argb.data());
            return;
        }
    }
}

// A frame loop that stalls for a second finds the newest due frame on hand, not the one after the
// last it showed.
TEST_F(Player, AStallSkipsToTheNewestDueFrame) {
    const uint64_t asked = os_ticks_ns();
    rt_video_play(INTRO);
    const uint64_t start = os_ticks_ns();
    while (seconds_since(start) < 0.3) {
        frame();
        SDL_DelayNS(16000000);
    }
    SDL_Delay(1000);
    // As above: the player's clock reads between these two.
    const double before = seconds_since(start);
    rt_video_frame(WINDOW_W, WINDOW_H);
    const double after = seconds_since(start) + (double)(start - asked) / 1e9;
    const int n = frame_number(read_window(WINDOW_W, WINDOW_H));
    EXPECT_GE(n, (int)(before * FILM_RATE) - 1);
    EXPECT_LE(n, (int)(after * FILM_RATE));
}

// The sound track reaches the output with the first picture on screen, within 50 ms.
TEST_F(Player, SoundStartsWithThePicture) {
    disk_clock clock(dir / "out.raw");
    rt_video_play(INTRO);
    uint64_t picture = 0; // when the first picture was on screen
    for (int i = 0; i < 100 && !picture; i++) {
        const uint64_t at = os_ticks_ns();
        frame();
        if (frame_number(read_window(WINDOW_W, WINDOW_H)) >= 0) picture = at;
    }
    ASSERT_NE(picture, 0u) << "no picture of the film";
    SDL_Delay(300);
    clock.stop();
    const std::vector<float> out = heard();
    const std::vector<float> track = sound_track(INTRO);
    ASSERT_GT(track.size(), (size_t)AUDIO_RATE);

    // The film's sound, sample for sample from where it starts.
    const size_t onset = first_sound(out, 0) - first_sound(track, 0);
    ASSERT_LT(onset, out.size() / 2) << "the film's sound was not heard";
    for (size_t k = 0; k < (size_t)AUDIO_RATE / 4; k++)
        ASSERT_EQ(out[2 * (onset + k)], track[2 * k]) << "frame " << k << " of the sound track";
    const uint64_t sound = clock.when(onset);
    ASSERT_NE(sound, 0u);
    EXPECT_NEAR(((double)sound - (double)picture) / 1e9, 0, 0.05);
}

// Stopping (a key, click or button skips the film) ends picture and sound at once: the window
// shows no more of the film, and the sound breaks off within 50 ms.
TEST_F(Player, StopEndsPictureAndSoundAtOnce) {
    disk_clock clock(dir / "out.raw");
    rt_video_play(INTRO);
    const uint64_t start = os_ticks_ns();
    while (seconds_since(start) < 1.2) {
        frame();
        SDL_DelayNS(16000000);
    }
    testing::internal::CaptureStderr();
    const uint64_t stopped = os_ticks_ns();
    rt_video_stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "video: finished\n");
    EXPECT_EQ(rt_video_playing(), 0);
    rt_video_stop();
    SDL_Delay(500);
    clock.stop();
    const std::vector<float> out = heard();
    size_t end = out.size() / 2;
    while (end > 0 && out[2 * (end - 1)] == 0 && out[2 * (end - 1) + 1] == 0)
        end--;
    ASSERT_GT(end, (size_t)AUDIO_RATE / 2) << "the film's sound was not heard";
    ASSERT_GT(out.size() / 2 - end, (size_t)AUDIO_RATE / 4) << "no silence after the stop";
    const uint64_t last = clock.when(end - 1);
    ASSERT_NE(last, 0u);
    EXPECT_NEAR(((double)last - (double)stopped) / 1e9, 0, 0.05);
}

// A second film replaces the first: no "finished" line, the first one's sound stops (the two
// tones never sound together) and the new one starts from its first frame.
TEST_F(Player, ASecondFilmReplacesTheFirst) {
    rt_video_play(INTRO);
    const uint64_t start = os_ticks_ns();
    while (seconds_since(start) < 1.0) {
        frame();
        SDL_DelayNS(16000000);
    }
    testing::internal::CaptureStderr();
    rt_video_play(INTRO);
    rt_video_frame(WINDOW_W, WINDOW_H);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("video: finished"), std::string::npos) << log;
    EXPECT_NE(log.find("video: playing assets/video/intro.mp4"), std::string::npos) << log;
    EXPECT_EQ(rt_video_playing(), 1);
    EXPECT_LE(frame_number(read_window(WINDOW_W, WINDOW_H)), 1);
    SDL_Delay(500);
    const std::vector<float> out = heard();
    float peak = 0;
    for (float x : out)
        peak = std::max(peak, std::fabs(x));
    const std::vector<float> track = sound_track(INTRO);
    float track_peak = 0;
    for (float x : track)
        track_peak = std::max(track_peak, std::fabs(x));
    EXPECT_GT(peak, track_peak * 0.9f);
    EXPECT_LE(peak, track_peak);
}

// A film ends when its picture and its sound are both done: a sound that ends first lets the film
// end with its last frame; a longer one holds it until the sound has reached the output, but no
// more than 2 seconds past the last frame; a film without sound ends with its last frame. The end
// comes on the first frame of the loop due after it, not before.
TEST_F(Player, EndsWhenPictureAndSoundAreDone) {
    struct row {
        const char *apk, *entry;
        double ends_at; // seconds after the start; the intro's is when its sound has been played
        // What the loop saw: its start, and the starts of the frame that ended the film and the one
        // before it.
        uint64_t start, ending, before;
        std::string log;
    } rows[] = {
        {SAMPLE_APK, INTRO, 0, 0, 0, 0, ""},
        {FILMS_APK, "video/short_sound.mp4", 59 / 30.0, 0, 0, 0, ""},
        {FILMS_APK, "video/long_sound.mp4", 29 / 30.0 + 2, 0, 0, 0, ""},
        {FILMS_APK, "video/silent.mp4", 29 / 30.0, 0, 0, 0, ""},
    };
    disk_clock clock(dir / "out.raw");
    int last_shown = -1; // of the intro
    for (row &r : rows) {
        SCOPED_TRACE(r.entry);
        ASSERT_TRUE(rt_apk_try_init(r.apk));
        testing::internal::CaptureStderr();
        rt_video_play(r.entry);
        r.start = r.ending = os_ticks_ns();
        while (rt_video_playing() && seconds_since(r.start) < 8) {
            r.before = r.ending;
            r.ending = os_ticks_ns();
            // A small window keeps the frames quick; the intro's last frames are read back.
            const bool intro = r.entry == INTRO && seconds_since(r.start) > 3.8;
            frame(intro ? 1280 : 320, intro ? 720 : 180);
            if (intro) last_shown = std::max(last_shown, frame_number(read_window(1280, 720)));
            SDL_DelayNS(2000000);
        }
        r.log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rt_video_playing(), 0);
    }
    clock.stop();
    EXPECT_EQ(last_shown, FILM_FRAMES - 1);
    // The intro's sound, a little longer than its picture, ends it when its last frame is played.
    const std::vector<float> out = heard();
    ASSERT_TRUE(rt_apk_try_init(SAMPLE_APK));
    const std::vector<float> track = sound_track(INTRO);
    const size_t onset = first_sound(out, 0) - first_sound(track, 0);
    const uint64_t played = clock.when(onset + track.size() / 2 - 1);
    ASSERT_NE(played, 0u) << "the intro's sound was not played to its end";
    rows[0].ends_at = ((double)played - (double)rows[0].start) / 1e9;
    EXPECT_GT(rows[0].ends_at, (FILM_FRAMES - 1) / (double)FILM_RATE);
    for (const row &r : rows) {
        SCOPED_TRACE(r.entry);
        const double ending = ((double)r.ending - (double)r.start) / 1e9;
        const double before = ((double)r.before - (double)r.start) / 1e9;
        EXPECT_GE(ending, r.ends_at - 0.02) << "ended early";
        EXPECT_LE(before, r.ends_at + 0.03)
            << "ended late: the frame before the end came at " << before << " s";
        const size_t finished = r.log.find("video: finished\n");
        EXPECT_NE(finished, std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("video: finished\n", finished + 1), std::string::npos) << r.log;
    }
}

} // namespace
