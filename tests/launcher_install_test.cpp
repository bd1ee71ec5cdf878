// The installed build's state: the build stamp and the files that make a game installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher/launcher.h"
#include "os/os.h"
#include "store/store.h"

namespace fs = std::filesystem;

TEST(BuildStamp, RebuildTable) {
    // Outdated (another version's number) or damaged (no number at all): both need a rebuild.
    struct {
        const char *json;
        bool rebuild, damaged;
    } cases[] = {
        {"{\"translator_version\": 6, \"game\": \"vellumoor\"}", false, false},
        {"{\"translator_version\":6}", false, false},
        {"{\"translator_version\" :   +6}", false, false},
        {"{\"translator_version\": 5}", true, false},
        {"{\"translator_version\": 60}", true, false},
        {"{\"translator_version\": \"6\"}", true, true}, // a string is not a number
        {"{\"translator_version\": }", true, true},
        {"{\"game\": \"vellumoor\"}", true, true}, // key missing
        {"{\"translator_version\"}", true, true},  // no colon after the key
        {"{translator_version: 6}", true, true},   // the key must be quoted
        {"\x89PNG\r\n", true, true},
        {"", true, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(rt_build_stamp_needs_rebuild(c.json), c.rebuild);
        EXPECT_EQ(rt_build_stamp_damaged(c.json), c.damaged);
    }
    EXPECT_FALSE(rt_build_stamp_needs_rebuild(nullptr)); // unreadable counts as current
    EXPECT_FALSE(rt_build_stamp_damaged(nullptr));
}

TEST(BuildStamp, InstalledNeedsStampAndModule) {
    fs::path data = fs::temp_directory_path() / ("vmr_install_state_" + std::to_string(getpid()));
    fs::remove_all(data);
    fs::create_directories(data / "game");
    os_paths_set(data.c_str(), data.c_str());

    EXPECT_FALSE(rt_game_installed());
    EXPECT_FALSE(rt_game_needs_rebuild()); // no stamp: nothing to rebuild, but not installed

    os_write_file((data / "game/install.json").c_str(), "{\"translator_version\": 5}", 24);
    EXPECT_FALSE(rt_game_installed());
    fs::create_directory(data / "game/vmr_game.dylib"); // a folder of that name counts
    EXPECT_TRUE(rt_game_installed());
    EXPECT_TRUE(rt_game_needs_rebuild());

    const char stamp[] = "{\"translator_version\": 6, \"game\": \"vellumoor\"}";
    os_write_file((data / "game/install.json").c_str(), stamp, sizeof stamp - 1);
    EXPECT_FALSE(rt_game_needs_rebuild());

    char p[OS_PATH_MAX];
    EXPECT_EQ(std::string(rt_game_path(p, RT_GAME_SAVE)), (data / "game/save").string());
    fs::remove_all(data);
}
