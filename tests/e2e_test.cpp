// End to end: the sample game installed from its APK with the reference installer and played
// headless through the whole runtime, checked through the runtime log and the save folder.
#include <gtest/gtest.h>

#include "test_shell.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SampleGame : public testing::Test {
  protected:
    static fs::path data;
    static fs::path game() { return data / "VellumoorRecomp/game"; }

    static ShellRun program(const std::string &args) {
        std::string cmd = "cd / && XDG_DATA_HOME='" + data.string() + "' SDL_AUDIO_DRIVER=dummy SDL_VIDEO_DRIVER=dummy '" +
                          VMR_APP_DIR "/VellumoorRecomp' " + args + " 2>&1";
        return shell_run(cmd);
    }

    static void SetUpTestSuite() {
        data = fs::temp_directory_path() / ("vmr_e2e_" + std::to_string(getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        ShellRun r = program("--install '" VMR_APP_DIR "/sample/vellumoor-sample.apk'");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    static void TearDownTestSuite() {
        if (!HasFailure()) fs::remove_all(data);
    }
    static std::string log() { return slurp(game() / "vmr_runtime.log"); }
};
fs::path SampleGame::data;

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(SampleGame, InstallLeavesTheGameFolder) {
    for (const char *f : {"install.json", "vmr_game.dylib", "libOrinGame.so", "vellumoor.apk", "levels.tsv"})
        EXPECT_TRUE(fs::exists(game() / f)) << f;
    EXPECT_NE(slurp(game() / "install.json").find("\"translator_version\": 6"), std::string::npos);
}

TEST_F(SampleGame, HeadlessRunReachesTheTitleAndKeepsItsSave) {
    fs::remove_all(game() / "save");
    // Paced, so that the textures the game decodes on a worker arrive within the run.
    ShellRun r = program("--play --headless --frames 600 --max-rate 1200");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string text = log();
    EXPECT_TRUE(std::regex_search(text, std::regex("running [1-9][0-9]* static constructors")));
    EXPECT_NE(text.find("NativeInit(1280x720)"), std::string::npos);
    EXPECT_NE(text.find("first frame rendered"), std::string::npos);
    EXPECT_NE(text.find("GL: 13 textures decoded from PNG, font ready"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(start-up: first frame [0-9.]+ ms after the program started, [0-9.]+ ms of it in the game's code)")));
    EXPECT_NE(text.find("level: title.lvl (ui - Title Screen)"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(exiting after [0-9.]+ s \(600 frames shown, 600 logic steps)")));
    EXPECT_EQ(count(text, "JAVA (unhandled)"), 0u) << text;
    EXPECT_EQ(count(text, "FATAL"), 0u);
    EXPECT_TRUE(fs::exists(game() / "save/vellumoor.sav"));
    EXPECT_EQ(count(text, "save: read"), 0u);  // a fresh save folder

    r = program("--play --headless --frames 30");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(log(), "save: read"), 1u) << log();
}

TEST_F(SampleGame, ScriptedRunCompletesTheFirstLevel) {
    ShellRun r = program("--play --headless --frames 400 --tap 60:640,360 --tap 120:320,432 --tap 180:1022,294 "
                    "--tap 330:640,360");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string text = log();
    size_t title = text.find("(ui - Title Screen)"), map = text.find("(ui - Level Select)"),
           level = text.find("level: moor1.lvl (World 1 - Misty Path)"), done = text.find("level complete in");
    ASSERT_NE(title, std::string::npos) << text;
    ASSERT_NE(map, std::string::npos) << text;
    ASSERT_NE(level, std::string::npos) << text;
    ASSERT_NE(done, std::string::npos) << text;
    EXPECT_LT(title, map);
    EXPECT_LT(map, level);
    EXPECT_LT(level, done);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(level complete in [0-9.]+ s \(args 0 3 1 9 [0-9]+ 1\))")))
        << text;
    EXPECT_NE(text.find("achievement: vm2_misty"), std::string::npos);
    EXPECT_NE(slurp(game() / "achievements.txt").find("  vm2_misty\r\n"), std::string::npos);
    // The download fails one frame after the request, through the queued native callback.
    EXPECT_NE(text.find("platform: NativeDownloadFailure("), std::string::npos);
    EXPECT_NE(text.find("failed 1 frame(s) after the request"), std::string::npos) << text;
    EXPECT_GE(count(text, "level: map.lvl (ui - Level Select)"), 2u);  // back on the map at the end
}

}  // namespace
