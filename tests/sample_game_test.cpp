// The sample game played natively on the host with a recording Java side (fixtures/sample):
// the scripted taps of sample/README.md reach the end of Misty Path on the frames it names, the
// game crosses the Java and save borders it promises, and keys and Back behave.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The game keeps process-wide state, so every run happens in a child process of its own.
std::string play(const std::string &save_dir, int frames, const std::vector<sample_input> &input) {
    std::string out = save_dir + "/run.log";
    pid_t pid = fork();
    if (pid == 0) {
        std::string assets = std::string(SAMPLE_APK) + "/assets";
        const char *log = sample_harness_run(assets.c_str(), (save_dir + "/").c_str(), frames, input.data(), (int)input.size());
        FILE *f = fopen(out.c_str(), "wb");
        if (f) {
            fputs(log, f);
            fclose(f);
        }
        _exit(f ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the game run died";
    std::string text;
    if (FILE *f = fopen(out.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    return text;
}

// A save folder of its own for each run, removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        char templ[] = "/tmp/vmr-sample-XXXXXX";
        path = mkdtemp(templ) ? templ : "";
        EXPECT_FALSE(path.empty());
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

size_t count(const std::string &log, const std::string &text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
}

#define EXPECT_LOGGED(log, text) EXPECT_NE((log).find(text), std::string::npos) << "missing: " << (text)

}  // namespace

TEST(SampleGame, ScriptedTapsCompleteMistyPathOnTheDocumentedFrames) {
    TempDir tmp;
    const std::string &dir = tmp.path;
    std::string log = play(dir, 400, {{60, 640, 360, 0}, {120, 320, 432, 0}, {180, 1022, 294, 0}, {330, 640, 360, 0}});
    const char *expected[] = {
        "static constructor: Vellumoor",
        "NativeInit 1280x720, language en, platform Windows",
        "save: none yet",
        "JAVA playVideo(\"assets/video/intro.mp4\")",
        "scene: boot -> intro (frame 0)",
        "scene: intro -> title (frame 1)",
        "loaded title.lvl: title",
        "JAVA playMusic(\"assets/music/moor.ogg\", 2, 0)",
        "scene: title -> map (frame 60)",
        "loaded map.lvl: map",
        "JAVA playVoice(\"assets/voice/welcome.ogg\")",
        "JAVA startDownload(7)",
        "download 7 failed 1 frame(s) after the request",
        "scene: map -> level (frame 120)",
        "loaded moor1.lvl: moor \"Misty Path\"",
        "tips: orin_should_show_tips answered 1",
        "walking 9 steps to (10, 2)",
        "lantern 3 of 3 lit",
        "level 1 complete: 3 lanterns (all), 9 steps, ",
        " ms, a perfect path",
        "scene: level -> done (frame 252)",
        "scene: done -> map (frame 330)",
        "achievement earned: vm2_misty",
        "achievement reported: vm2_firstlight",
        "achievement reported: vm2_collector",
        "achievement earned: vm2_perfect",
        "achievement earned: vm2_swift",
        "achievement earned: vm2_offline",
        "loader thread running (Java VM attached)",
        "JAVA analyticsLogEvent(\"moor1.lvl\")",
        "JAVA scoreIsLoggedIn()",
        "save: written",
    };
    for (const char *text : expected) EXPECT_LOGGED(log, text);
    EXPECT_EQ(count(log, "JAVA loadSound("), 6u);
    EXPECT_EQ(count(log, "JAVA playSound(\"step\""), 9u);
    EXPECT_EQ(count(log, "(not a voice)"), 0u) << "stopSound must get the voice playSound returned";
    EXPECT_LOGGED(log, "JAVA stopSound(");
    // Each achievement is awarded once, and none of the keyboard or menu ones by taps.
    EXPECT_EQ(count(log, "achievement earned: vm2_misty"), 1u);
    EXPECT_EQ(count(log, "vm2_keyboard"), 0u);
    EXPECT_EQ(count(log, "vm2_trophy"), 0u);
    // The save file replaced its temporary copy.
    EXPECT_EQ(access((dir + "/vellumoor.sav").c_str(), R_OK), 0);
    EXPECT_NE(access((dir + "/vellumoor.sav.tmp").c_str(), F_OK), 0);
}

TEST(SampleGame, SecondRunReadsTheSaveAndKeysWalkTheMoor) {
    TempDir tmp;
    const std::string &dir = tmp.path;
    play(dir, 70, {{60, 640, 360, 0}});
    std::vector<sample_input> keys = {{60, 0, 0, 66}, {100, 0, 0, 103}, {110, 0, 0, 103}, {120, 0, 0, 99}, {140, 0, 0, 66}};
    for (int i = 0; i < 9; i++) keys.push_back({210 + 10 * i, 0, 0, 22});
    keys.push_back({370, 0, 0, 4});
    std::string log = play(dir, 400, keys);
    const char *expected[] = {
        "save: read ",
        "run 1,",
        "started ",
        "achievement earned: vm2_return",
        "scene: title -> map (frame 60)",
        "map zoomed out",
        "achievement earned: vm2_cartographer",
        "map zoomed in",
        "JAVA showAchievementUi()",
        "achievement earned: vm2_trophy",
        "scene: map -> level (frame 140)",
        "tips: orin_should_show_tips answered 0",
        "level 1 complete: 3 lanterns (all), 9 steps",
        "achievement earned: vm2_keyboard",
        "scene: done -> map (frame 370)",
    };
    for (const char *text : expected) EXPECT_LOGGED(log, text);
    EXPECT_EQ(count(log, "vm2_awaken"), 0u) << "earned in the first run already";
}

TEST(SampleGame, BackOnTheTitleLeavesTheGameAndWallsBump) {
    TempDir first, second;
    std::string log = play(first.path, 200, {{60, 0, 0, 4}});
    EXPECT_LOGGED(log, "leaving the moor");
    EXPECT_LOGGED(log, "JAVA exitGame()");
    EXPECT_EQ(count(log, "scene: title -> map"), 0u);

    // Into Misty Path, then down into the water and left into the rock: two bumps, no step.
    log = play(second.path, 200, {{60, 640, 360, 0}, {120, 320, 432, 0}, {180, 0, 0, 20}, {190, 0, 0, 21}});
    EXPECT_EQ(count(log, "JAVA playSound(\"block_thud\""), 2u);
    EXPECT_EQ(count(log, "JAVA playSound(\"step\""), 0u);
}
