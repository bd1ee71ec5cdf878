// End to end: the sample game installed from its APK with the reference installer and played
// headless through the whole runtime, checked through the runtime log and the save folder.
#include <gtest/gtest.h>

#include "test_shell.h"

#include <dlfcn.h>

#include <cstdint>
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

class SampleGame : public testing::Test {
  protected:
    static fs::path data;
    static fs::path game() { return data / "VellumoorRecomp/game"; }

    static ShellRun program(const std::string &args) { return program_run(data.string(), args); }

    static void SetUpTestSuite() {
        data = fs::temp_directory_path() / ("vmr_e2e_" + std::to_string(getpid()));
        ShellRun r = install_sample(data.string());
        ASSERT_EQ(r.status, 0) << r.output;
    }
    static void TearDownTestSuite() {
        if (!HasFailure()) fs::remove_all(data);
    }
    static std::string log() { return read_file(game() / "vmr_runtime.log"); }
};
fs::path SampleGame::data;

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The bytes of one entry of a ZIP archive, through Python's own reader.
std::string zip_entry(const fs::path &zip, const char *name) {
    ShellRun r =
        shell_run("python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1])"
                  ".read(sys.argv[2]))' '" +
                  zip.string() + "' '" + name + "'");
    return r.status == 0 ? r.output : "<cannot read " + std::string(name) + ">";
}

TEST_F(SampleGame, InstallLeavesTheGameFolder) {
    const fs::path apk = VMR_APP_DIR "/sample/vellumoor-sample.apk";
    std::string library = read_file(game() / "libOrinGame.so");
    EXPECT_GT(library.size(), 1000u);
    EXPECT_EQ(library, zip_entry(apk, "lib/arm64-v8a/libOrinGame.so"));
    EXPECT_EQ(read_file(game() / "vellumoor.apk"), read_file(apk));
    EXPECT_EQ(read_file(game() / "levels.tsv"),
              read_file(VMR_APP_DIR "/translator/tools/games/vellumoor-sample/levels.tsv"));
    EXPECT_NE(read_file(game() / "install.json").find("\"translator_version\": 6"), std::string::npos);
    // The module loads against the program's entry points and holds the library's functions.
    void *module = dlopen((game() / "vmr_game.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto *count = (const uint32_t *)dlsym(module, "vmr_function_count");
    ASSERT_NE(count, nullptr);
    EXPECT_GT(*count, 100u);
    dlclose(module);
}

// A module cut short (a failed copy, a full disk) stops the run with the loader's message, status 3
// and a hint to install again, instead of dying silently in the system loader; nothing else in
// the game folder is touched.
TEST_F(SampleGame, DamagedModuleSaysSoAndLosesNothing) {
    const fs::path damaged_data = data.string() + "_damaged", folder = damaged_data / "VellumoorRecomp/game";
    fs::remove_all(damaged_data);
    fs::create_directories(folder / "save");
    for (const char *f : {"install.json", "libOrinGame.so", "vellumoor.apk"})
        fs::copy_file(game() / f, folder / f);
    std::ofstream(folder / "save/vellumoor.sav") << "vellumoor-save 1\nruns 7\n";
    const std::string module = read_file(game() / "vmr_game.dylib");
    for (size_t keep : {module.size() / 2, (size_t)100, (size_t)10}) {
        SCOPED_TRACE(keep);
        std::ofstream(folder / "vmr_game.dylib", std::ios::binary | std::ios::trunc)
            << module.substr(0, keep);
        ShellRun r = program_run(damaged_data.string(), "--play --headless --frames 5");
        EXPECT_EQ(r.status, 3) << r.output;
        const std::string said =
            "FATAL: cannot load the game code " + (folder / "vmr_game.dylib").string() + " (";
        EXPECT_NE(r.output.find(said), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("). Install the game again from its APK."), std::string::npos) << r.output;
        EXPECT_NE(read_file(folder / "vmr_runtime.log").find(said), std::string::npos);
        EXPECT_EQ(read_file(folder / "save/vellumoor.sav"), "vellumoor-save 1\nruns 7\n");
        EXPECT_EQ(read_file(folder / "libOrinGame.so"), read_file(game() / "libOrinGame.so"));
    }
    fs::remove_all(damaged_data);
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
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(
            R"(start-up: first frame [0-9.]+ ms after the program started, [0-9.]+ ms of it in the game's code)")));
    EXPECT_NE(text.find("level: title.lvl (ui - Title Screen)"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(exiting after [0-9.]+ s \(600 frames shown, 600 logic steps)")));
    EXPECT_EQ(count(text, "JAVA (unhandled)"), 0u) << text;
    EXPECT_EQ(count(text, "FATAL"), 0u);
    EXPECT_EQ(count(text, "save: read"), 0u); // a fresh save folder
    // The save the game wrote through the virtual filesystem: its first run, at the title.
    const std::string first = read_file(game() / "save/vellumoor.sav");
    EXPECT_TRUE(
        std::regex_match(first, std::regex("vellumoor-save 1\nruns 1\nlanterns 0\nsteps 0\ntaps 0\n"
                                           "bumps 0\ncompleted 0\nentered 0\nearned [0-9a-f]+\ntips [0-9]+\n"
                                           "last [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC\n")))
        << first;

    r = program("--play --headless --frames 30");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(log(), "save: read"), 1u) << log();
    // Read back and written again: the second run counts on from the first.
    const std::string second = read_file(game() / "save/vellumoor.sav");
    EXPECT_EQ(second.substr(0, second.find("lanterns")), "vellumoor-save 1\nruns 2\n") << second;
}

// A player who keeps the save in a synced folder links it from the save folder: the game reads
// it there and writes the next save there, and the link stays.
TEST_F(SampleGame, SaveLinkedIntoASyncedFolderIsReadAndWrittenThere) {
    ShellRun r = program("--play --headless --frames 5");
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path synced = data / "synced/vellumoor.sav", link = game() / "save/vellumoor.sav";
    fs::create_directories(synced.parent_path());
    fs::remove(synced);
    fs::rename(link, synced);
    fs::create_symlink(synced, link);
    const std::string before = read_file(synced);
    const int runs = atoi(before.c_str() + before.find("runs ") + 5);
    r = program("--play --headless --frames 5");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(log(), "save: read"), 1u) << log();
    EXPECT_EQ(count(log(), "a new journey"), 0u) << log();
    EXPECT_TRUE(fs::is_symlink(link));
    const std::string after = read_file(synced);
    EXPECT_NE(after.find("runs " + std::to_string(runs + 1) + "\n"), std::string::npos) << after;
    fs::remove(link);
    fs::copy_file(synced, link);
}

TEST_F(SampleGame, ScriptedRunCompletesTheFirstLevel) {
    ShellRun r =
        program("--play --headless --frames 400 --tap 60:640,360 --tap 120:320,432 --tap 180:1022,294 "
                "--tap 330:640,360");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string text = log();
    size_t title = text.find("(ui - Title Screen)"), map = text.find("(ui - Level Select)"),
           level = text.find("level: moor1.lvl (World 1 - Misty Path)"),
           done = text.find("level complete in");
    ASSERT_NE(title, std::string::npos) << text;
    ASSERT_NE(map, std::string::npos) << text;
    ASSERT_NE(level, std::string::npos) << text;
    ASSERT_NE(done, std::string::npos) << text;
    EXPECT_LT(title, map);
    EXPECT_LT(map, level);
    EXPECT_LT(level, done);
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(level complete in [0-9.]+ s \(args 0 3 1 9 [0-9]+ 1\))")))
        << text;
    EXPECT_NE(text.find("achievement: vm2_misty"), std::string::npos);
    EXPECT_NE(read_file(game() / "achievements.txt").find("  vm2_misty\r\n"), std::string::npos);
    // The download fails one frame after the request, through the queued native callback.
    EXPECT_NE(text.find("platform: NativeDownloadFailure("), std::string::npos);
    EXPECT_NE(text.find("failed 1 frame(s) after the request"), std::string::npos) << text;
    EXPECT_GE(count(text, "level: map.lvl (ui - Level Select)"), 2u); // back on the map at the end
}

// A damaged level: the translated level reader throws a C++ exception from deep in its C code,
// and the catch where the reading started (on the game's loader thread) turns it into the
// game's own error: it says what is wrong, goes back to the map and plays on.
TEST_F(SampleGame, DamagedLevelThrowsAndTheGameGoesBackToTheMap) {
    const fs::path apk = game() / "vellumoor.apk";
    const fs::path original = data / "original.apk";
    fs::rename(apk, original);
    ShellRun made = shell_run(
        "python3 -c 'import sys, zipfile\n"
        "src = zipfile.ZipFile(sys.argv[1])\n"
        "with zipfile.ZipFile(sys.argv[2], \"w\") as z:\n"
        "    for info in src.infolist():\n"
        "        data = src.read(info)\n"
        "        if info.filename == \"assets/levels/moor1.lvl\": data = data.replace(b\"hue 0.55\", b\"hue 0.5x\")\n"
        "        z.writestr(info, data)\n' '" +
        original.string() + "' '" + apk.string() + "' 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;

    ShellRun r = program("--play --headless --frames 300 --tap 60:640,360 --tap 120:320,432");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string text = log();
    const size_t thrown = text.find("C++ exception thrown: N4orin11level_errorE, from "),
                 said = text.find("level moor1.lvl: line 5: bad number 0.5x"),
                 back = text.find("level moor1.lvl could not be loaded; back to the map");
    ASSERT_NE(thrown, std::string::npos) << text;
    ASSERT_NE(said, std::string::npos) << text;
    ASSERT_NE(back, std::string::npos) << text;
    EXPECT_LT(thrown, said);
    EXPECT_LT(said, back);
    EXPECT_NE(text.find("level: map.lvl (ui - Level Select)", back), std::string::npos) << text;
    EXPECT_NE(text.find("exiting after", back), std::string::npos) << text;
    EXPECT_EQ(text.find("exception: no active frame"), std::string::npos) << text;
    fs::rename(original, apk);
}

} // namespace
