// The sample game's intro film in the program itself: a windowed run with no frame limit, heard
// through SDL's disk audio driver. The film plays to its end with its sound and the game goes on
// to its title; a key, a click or a gamepad button skips it; a bad film entry ends at once with
// one line and the game goes on; test runs skip films.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_internal.h"
#include "disk_clock.h"
#include "media/media.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

const char *const SAMPLE_APK = VMR_APP_DIR "/sample/vellumoor-sample.apk";
const char *const INTRO = "assets/video/intro.mp4";
const char *const XVFB = "x11 xvfb-run -a -s \"-screen 0 1280x720x24\"";

bool have(const char *tools) {
    return system(("(command -v " + std::string(tools) + ") >/dev/null 2>&1").c_str()) == 0;
}

void collect(void *user, const float *frames, int count) {
    std::vector<float> *pcm = (std::vector<float> *)user;
    pcm->insert(pcm->end(), frames, frames + 2 * count);
}

// The intro's sound track, decoded the way the mixer gets it (48 kHz, played at step 1).
std::vector<float> intro_sound() {
    std::vector<float> pcm;
    if (!rt_apk_try_init(SAMPLE_APK)) return pcm;
    size_t size = 0;
    void *data = rt_apk_read(INTRO, &size);
    if (media *m = data ? media_open(data, (int64_t)size, MEDIA_AUDIO) : nullptr) {
        EXPECT_EQ(media_rate(m), AUDIO_RATE);
        while (media_audio_next(m, collect, &pcm)) {
        }
        media_close(m);
    }
    free(data);
    return pcm;
}

// Where the film's sound lies in what the device played: the first frame from which the output
// is the sound track sample for sample, and how many frames of it follow.
struct heard_track {
    size_t at = 0, frames = 0;
};
heard_track find_track(const std::vector<float> &out, const std::vector<float> &track) {
    heard_track h;
    size_t lead = 0; // the track's own silent start
    while (lead < track.size() / 2 && track[2 * lead] == 0)
        lead++;
    const size_t n = out.size() / 2;
    size_t f = 0;
    while (f < n && out[2 * f] == 0 && out[2 * f + 1] == 0)
        f++;
    if (f >= n || f < lead) return h;
    h.at = f - lead;
    while (h.at + h.frames < n && h.frames < track.size() / 2 &&
           out[2 * (h.at + h.frames)] == track[2 * h.frames] &&
           out[2 * (h.at + h.frames) + 1] == track[2 * h.frames + 1])
        h.frames++;
    return h;
}

class Film : public testing::Test {
  protected:
    static fs::path data;
    static fs::path game() { return data / "VellumoorRecomp/game"; }
    static fs::path log_path() { return game() / "vmr_runtime.log"; }
    static std::string log() { return read_file(log_path()); }

    static void SetUpTestSuite() {
        data = fs::temp_directory_path() / ("vmr_film_" + std::to_string(getpid()));
        ShellRun install = install_sample(data.string());
        ASSERT_EQ(install.status, 0) << install.output;
    }
    static void TearDownTestSuite() {
        if (!HasFailure()) fs::remove_all(data);
    }

    // Runs the program with `args` (--play, or its own --dll/--so/--apk) and no frame limit from the
    // data folder, heard through the disk driver: once `ready` is in the log it runs `then` (shell
    // commands that may use $pid; no single quotes), and once `until` is there it ends the run with
    // SIGTERM. Returns what the device played.
    static std::vector<float> run(const std::string &driver, const std::string &args,
                                  const std::string &ready, const std::string &then, const std::string &until,
                                  ShellRun *r, const fs::path &log_file = log_path(),
                                  std::unique_ptr<disk_clock> *clock = nullptr) {
        const fs::path raw = data / "out.raw";
        fs::remove(raw);
        fs::remove(log_file);
        if (clock) *clock = std::make_unique<disk_clock>(raw);
        auto wait_for = [](const std::string &text) {
            return "for i in $(seq 300); do grep -qF \"" + text +
                   "\" \"$log\" 2>/dev/null && break; sleep 0.1; done";
        };
        *r = shell_run("cd '" + data.string() + "' && XDG_DATA_HOME='" + data.string() +
                       "' SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE='" + raw.string() +
                       "' SDL_AUDIO_DEVICE_SAMPLE_FRAMES=480 SDL_VIDEO_DRIVER=" + driver + " sh -c '\"$0\" " +
                       args + " & pid=$!; log=\"$1\"; " + wait_for(ready) + "; " + then + "; " +
                       wait_for(until) + "; kill -TERM $pid; wait $pid' '" VMR_APP_DIR "/VellumoorRecomp' '" +
                       log_file.string() + "' 2>&1");
        if (clock) (*clock)->stop();
        const std::string bytes = read_file(raw);
        std::vector<float> out(bytes.size() / sizeof(float));
        memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }
};
fs::path Film::data;

// The position of `text` in `log` at or after `from`; fails the test when it is missing.
size_t expect_after(const std::string &log, const std::string &text, size_t from = 0) {
    const size_t at = log.find(text, from);
    EXPECT_NE(at, std::string::npos) << "missing after " << from << ": " << text << "\n" << log;
    return at == std::string::npos ? from : at;
}

// The film plays to its end: the whole sound track is heard, sample for sample; only then does
// isPlayingVideo answer 0, so the game, which measures how long it waited, awards watching it to
// the end and goes on to its title, whose music starts after the film's sound.
TEST_F(Film, IntroPlaysThroughWithItsSoundAndTheGameGoesOn) {
    ShellRun r;
    const std::vector<float> out =
        run("offscreen", "--play --size 640x360", "video: playing", ":", "scene: intro -> title", &r);
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string text = log();
    size_t at = expect_after(text, "video: playing assets/video/intro.mp4 (1280x720)");
    at = expect_after(text, "video: finished", at);
    at = expect_after(text, "scene: intro -> title", at);
    expect_after(text, "achievement earned: vm2_cinema");

    const std::vector<float> track = intro_sound();
    ASSERT_GT(track.size(), (size_t)AUDIO_RATE * 2 * 3);
    const heard_track h = find_track(out, track);
    EXPECT_EQ(h.frames, track.size() / 2) << "the sound track broke off after " << h.frames << " frames";
    // Whatever follows (the title's music) starts after the film's sound.
    size_t f = h.at + h.frames;
    while (f < out.size() / 2 && out[2 * f] == 0 && out[2 * f + 1] == 0)
        f++;
    EXPECT_GE(f, h.at + track.size() / 2);
}

// A key, a click (real X11 events from xdotool under Xvfb) and a button of the virtual test
// gamepad each skip the film: the game goes on at once, and the film's sound breaks off where the
// picture stopped (the player says with -v how far it got), far before its end.
TEST_F(Film, AKeyAClickOrAGamepadButtonSkipsIt) {
    const std::string focus = "xdotool search --sync --onlyvisible --pid $pid --name . windowfocus --sync";
    struct row {
        const char *what;
        bool x11;
        std::string args, then;
    } rows[] = {
        {"a key", true, "", "sleep 1; " + focus + " key space"},
        {"a click", true, "", "sleep 1; " + focus + " mousemove --window %1 300 200 click 1"},
        // The press comes at an iteration of the loop, which turns fast while the film plays:
        // iteration 30 comes early in the film.
        {"a gamepad button", false, "--pad 30:a:4", ":"},
    };
    const std::vector<float> track = intro_sound();
    ASSERT_GT(track.size(), (size_t)AUDIO_RATE * 2 * 3);
    for (const row &w : rows) {
        SCOPED_TRACE(w.what);
        if (w.x11 && !have("xvfb-run && command -v xdotool")) {
            ADD_FAILURE() << "xvfb-run or xdotool is not installed";
            continue;
        }
        fs::remove_all(game() / "save");
        ShellRun r;
        std::unique_ptr<disk_clock> clock;
        const std::vector<float> out =
            run(w.x11 ? XVFB : "offscreen", "--play -v --size 640x360 " + w.args, "video: playing", w.then,
                "scene: intro -> title", &r, log_path(), &clock);
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string text = log();
        size_t at = expect_after(text, "video: playing assets/video/intro.mp4");
        const size_t stop = expect_after(text, "video: stopped ", at);
        at = expect_after(text, "video: finished", stop);
        expect_after(text, "scene: intro -> title", at);
        EXPECT_EQ(text.find("achievement earned: vm2_cinema"), std::string::npos);
        const double stopped = atof(text.c_str() + stop + strlen("video: stopped "));
        EXPECT_GT(stopped, 0);
        EXPECT_LT(stopped, 3.0);
        // The sound track was heard from its start for as long as the picture played, and not to
        // its end. (The disk driver's thread writes late now and then on a busy machine; 0.1 s
        // allows for that here, while the player's own test holds the sound to 50 ms.)
        const heard_track h = find_track(out, track);
        EXPECT_LT(h.frames, track.size() / 2 - AUDIO_RATE);
        double heard_for = 0; // a film stopped at once may not have reached the output at all
        if (h.frames > 0) {
            const uint64_t from = clock->when(h.at), to = clock->when(h.at + h.frames - 1);
            ASSERT_NE(to, 0u);
            heard_for = (double)(to - from) / 1e9;
        }
        EXPECT_NEAR(heard_for, stopped, 0.1) << text;
    }
}

// A bad film entry ends the film at once with one line saying why, and the game goes on to its
// title: a missing entry, a compressed one, a file cut short, a file with sound only, and a file
// damaged in the middle (which plays up to the damage).
TEST_F(Film, BadEntriesEndAtOnceAndTheGameGoesOn) {
    const fs::path apk = data / "bad.apk";
    struct row {
        const char *what;
        std::string
            python;       // makes `film` (bytes, or None for no entry) from `intro`; `stored` may be cleared
        std::string line; // the one line about it (a prefix for the damaged file)
    } rows[] = {
        {"missing", "film = None", "APK: assets/video/intro.mp4 not found"},
        {"compressed", "film = intro; stored = False",
         "APK: assets/video/intro.mp4 is compressed; not supported here"},
        {"cut short", "film = intro[: len(intro) * 6 // 10]",
         "video: cannot play assets/video/intro.mp4 (the file is cut short)"},
        {"sound only",
         "film = subprocess.run(['ffmpeg', '-loglevel', 'error', '-i', '-', '-vn', '-c', 'copy', '-f', "
         "'mp4', "
         "'-movflags', 'frag_keyframe+empty_moov', '-'], input=intro, stdout=subprocess.PIPE, "
         "check=True).stdout",
         "video: cannot play assets/video/intro.mp4"},
        {"damaged in the middle",
         "film = bytearray(intro); r = random.Random(7); mid = len(film) * 4 // 10\n"
         "for i in range(mid, mid + 4000): film[i] = r.randrange(256)",
         "video: assets/video/intro.mp4 is damaged "},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.what);
        fs::remove(apk);
        const std::string script =
            "import random, subprocess, sys, zipfile\n"
            "src = zipfile.ZipFile(sys.argv[1])\n"
            "intro = src.read('assets/video/intro.mp4')\n"
            "stored = True\n" +
            w.python +
            "\n"
            "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
            "    for info in src.infolist():\n"
            "        if info.filename != 'assets/video/intro.mp4':\n"
            "            z.writestr(info, src.read(info))\n"
            "        elif film is not None:\n"
            "            z.writestr(info.filename, bytes(film), zipfile.ZIP_STORED if stored "
            "else zipfile.ZIP_DEFLATED)\n";
        std::ofstream(data / "make_bad.py") << script;
        ShellRun made = shell_run("python3 '" + (data / "make_bad.py").string() + "' '" +
                                  std::string(SAMPLE_APK) + "' '" + apk.string() + "' 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        const fs::path save = data / "bad-save";
        fs::remove_all(save);
        fs::create_directories(save);
        ShellRun r;
        run("offscreen",
            "--dll \"" + (game() / "vmr_game.dylib").string() + "\" --so \"" +
                (game() / "libOrinGame.so").string() + "\" --apk \"" + apk.string() + "\" --save \"" +
                save.string() + "\" --size 640x360",
            "running", ":", "scene: intro -> title", &r, data / "vmr_runtime.log");
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string text = read_file(data / "vmr_runtime.log");
        expect_after(text, "scene: intro -> title", expect_after(text, w.line));
        // One line about the film: its own, and no other from the player, the mixer or the APK.
        int lines = 0;
        for (size_t at = 0; (at = text.find("\n", at)) != std::string::npos; at++) {
            const std::string next = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
            if (next.find("intro.mp4") == std::string::npos) continue;
            if (next.rfind("video: ", 0) == 0 || next.rfind("APK: ", 0) == 0 || next.rfind("audio: ", 0) == 0)
                lines++;
        }
        const bool plays_first = w.line.find("is damaged") != std::string::npos;
        EXPECT_EQ(lines, plays_first ? 2 : 1) << text; // the damaged film said "playing" first
        EXPECT_EQ(text.find("video: finished"), std::string::npos) << text;
    }
}

// A run with a frame limit and no vsync (the tests' fixed-step runs) skips films: the game sees
// isPlayingVideo answer 0 at once.
TEST_F(Film, FixedStepTestRunsSkipIt) {
    ShellRun r = program_run(data.string(), "--play --novsync --frames 30", "offscreen");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string text = log();
    const size_t at = expect_after(text, "platform: video assets/video/intro.mp4 skipped (test run)");
    expect_after(text, "scene: intro -> title", at);
    EXPECT_EQ(text.find("video: playing"), std::string::npos) << text;
}

} // namespace
