// The play extras' recording side: achievements, level tracking, the menu state and toasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/core.h"
#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "os/os.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

// A guest libc++ string object: short form up to 22 characters, else the long form.
struct GuestString {
    // The 24 bytes laid out as the guest's string object; addr() hands their host address to a
    // hook as if it were a guest pointer.
    uint8_t bytes[24] = {};
    // Owns the characters that the long form's data pointer refers to, so they live as long as
    // this object.
    std::string storage;
    explicit GuestString(const std::string &s) : storage(s) {
        // Short form: byte 0 holds the size shifted left one bit, leaving bit 0 clear, and the
        // characters follow. The remaining bytes stay zero, so the text ends in a NUL. For
        // "vm2_firstlight" (14 characters) byte 0 is 28.
        if (s.size() <= 22) {
            bytes[0] = (uint8_t)(s.size() << 1);
            memcpy(bytes + 1, s.data(), s.size());
        } else {
            // Long form: a capacity word with bit 0 set, then the length, then the address of
            // storage's characters, each 8 bytes. For the 42-character identifier below, the
            // length word is 42.
            uint64_t cap = 48 | 1, len = s.size(), p = (uint64_t)storage.data();
            memcpy(bytes, &cap, 8);
            memcpy(bytes + 8, &len, 8);
            memcpy(bytes + 16, &p, 8);
        }
    }
    uint64_t addr() const { return (uint64_t)bytes; }
};

// Each test gets an empty folder keyed by process id, with the feature state reset and then
// initialised from a small level table, with toasts switched on.
class Features : public testing::Test {
  protected:
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing one folder.
    fs::path dir = fs::temp_directory_path() / ("vmr_features_" + std::to_string(getpid()));
    void SetUp() override {
        // Clears anything an earlier run left behind before the folders are recreated.
        fs::remove_all(dir);
        fs::create_directories(dir / "game");
        // The icon test below shows the roles: the first path is the program folder and the second
        // holds the game folder. Here both point at the test folder.
        os_paths_set(dir.c_str(), dir.c_str());
        // Reset comes before init, so toasts, level and menu state from the previous test never
        // carry over.
        rt_features_reset();
        // The rows cover a CRLF ending, a run of tabs, a line with an empty first field and a row
        // with no title. The file is written before rt_features_init, which reads it.
        std::ofstream(dir / "game/levels.tsv") << "title.lvl\tui\tTitle Screen\r\n"
                                                  "map.lvl\t\t\tui\tLevel Select\n"
                                                  "\tignored\tline\n"
                                                  "moor1.lvl\tWorld 1\tMisty Path\n"
                                                  "solo.lvl\t\tSolo\n";
        rt_settings st = rt_settings_defaults();
        // Switched on so that unlocking an achievement queues a toast, which
        // AchievementIsRecordedOnce checks.
        st.achievement_toasts = 1;
        rt_features_init(st);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Reads the whole record file in binary mode so the CRLF line ends survive for comparison.
    std::string record() {
        std::ifstream in(dir / "game/achievements.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Features, AchievementIsRecordedOnce) {
    GuestString id("vm2_firstlight");
    // The achievement hooks read their argument, the address of a guest string, from x1.
    vmr_cpu s{};
    s.x[1] = id.addr();
    vmr_hook_give_achievement(&s);
    vmr_hook_give_achievement(&s);
    std::string text = record();
    // The timestamp text varies from run to run, so only the line's length is compared against a
    // line of the same shape. After its first 16 characters come two spaces, the id and CRLF.
    ASSERT_EQ(text.size(), strlen("2026-01-01 00:00  vm2_firstlight\r\n"));
    EXPECT_EQ(text.substr(16), "  vm2_firstlight\r\n");
    const rt_toast *toasts;
    ASSERT_EQ(rt_features_toasts(&toasts), 1);
    EXPECT_STREQ(toasts[0].text, "Achievement unlocked: First Light");
    EXPECT_STREQ(toasts[0].sub, "Collect your first lantern.");
    // Row is the entry's index. rt_features_test_toast(5) below yields row 5, in line with the
    // menu's table indices.
    EXPECT_EQ(toasts[0].row, 1);
}

TEST_F(Features, PendingVectorRecordsEachElement) {
    GuestString a("vm2_awaken"), b("vm2_some_very_long_identifier_beyond_short"), c("vm2_awaken");
    std::vector<uint8_t> elems(72);
    memcpy(elems.data(), a.bytes, 24);
    memcpy(elems.data() + 24, b.bytes, 24);
    memcpy(elems.data() + 48, c.bytes, 24);
    // A guest vector of three 24-byte string objects: begin, end and a zero third word. The hook
    // walks from begin to end in 24-byte steps.
    uint64_t vec[3] = {(uint64_t)elems.data(), (uint64_t)elems.data() + 72, 0};
    vmr_cpu s{};
    s.x[1] = (uint64_t)vec;
    vmr_hook_achievements_pending(&s);
    std::string text = record();
    EXPECT_NE(text.find("  vm2_awaken\r\n"), std::string::npos);
    EXPECT_NE(text.find("  vm2_some_very_long_identifier_beyond_short\r\n"), std::string::npos);
    // Two lines, not three: the repeated vm2_awaken is recorded only once.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(AchievementTitles, Table) {
    struct {
        const char *id, *title;
    } cases[] = {{"vm2_misty", "Through the Mist"},
                 {"vm2_world3b_par", "World 3b: Par"},
                 {"vm2_world12_par_extra", "World 12: Par"},
                 {"vm2_worldx_par", "worldx_par"},
                 {"vm2_unknown", "unknown"},
                 {"plain", "plain"}};
    // Known ids give their table title. A worldN[letter]_par id gives "World N: Par", even with a
    // suffix. A non-digit world or an unknown id falls back to the id without "vm2_", and an id
    // without the prefix comes back unchanged.
    for (auto &c : cases)
        EXPECT_STREQ(rt_achievement_title(c.id), c.title) << c.id;
    int n = 0;
    const rt_achievement *t = rt_achievements(&n);
    ASSERT_EQ(n, 31);
    for (int i = 0; i < n; i++) {
        // Every table id is "vm2_" followed only by lowercase letters.
        EXPECT_EQ(std::string(t[i].id).rfind("vm2_", 0), 0u);
        for (const char *p = t[i].id + 4; *p; p++)
            EXPECT_TRUE(*p >= 'a' && *p <= 'z') << t[i].id;
    }
}

// The path is reduced to its file name and matched against a row's first field. The name is the
// group and the title joined by " - ", or empty when the row has no title or no row matches.
TEST_F(Features, LevelNamesFromTheTable) {
    struct {
        const char *path, *name;
    } cases[] = {{"ui/title.lvl", "ui - Title Screen"},
                 {"/vmr/bundle.apk/assets/levels/map.lvl", "ui - Level Select"},
                 {"levels/moor1.lvl", "World 1 - Misty Path"},
                 {"levels/ignored", ""}, // its line starts with a tab: no first field, skipped
                 {"solo.lvl", ""},       // a run of tabs is one separator: "Solo" is its group, no title
                 {"unknown.lvl", ""}};
    vmr_cpu s{};
    for (auto &c : cases) {
        GuestString p(c.path);
        s.x[1] = p.addr();
        vmr_hook_level_change(&s);
        EXPECT_STREQ(rt_features_level_name(), c.name) << c.path;
    }
}

// The complete flag is set by the complete hook and cleared by the next level change. Meanwhile
// rt_features_step adds to a game clock: 60 steps of 1/60 come to about 1.0, with a tolerance for
// float accumulation.
TEST_F(Features, LevelCompletesOnceAndClockRuns) {
    vmr_cpu s{};
    GuestString p("moor1.lvl");
    s.x[1] = p.addr();
    vmr_hook_level_change(&s);
    EXPECT_EQ(rt_features_level_complete(), 0);
    vmr_hook_level_complete(&s); // at game time 0: a tiny end so it still counts
    EXPECT_EQ(rt_features_level_complete(), 1);
    vmr_hook_level_change(&s);
    for (int i = 0; i < 60; i++)
        rt_features_step(1.0f / 60);
    EXPECT_NEAR(rt_features_game_clock(), 1.0, 1e-5);
    EXPECT_EQ(rt_features_level_complete(), 0);
}

// Zoomed out is reported only after the map-zoom hook has handed over a camera in x0 while the
// Level Select map is loaded. The int at offset 360 is then read live, so editing that byte
// changes the answer with no further hook call.
TEST_F(Features, MapZoomNeedsTheLevelSelectAndTheFlag) {
    std::vector<uint8_t> camera(400);
    int32_t one = 1;
    memcpy(camera.data() + 360, &one, 4);
    vmr_cpu s{};
    GuestString map("map.lvl");
    s.x[1] = map.addr();
    vmr_hook_level_change(&s);
    EXPECT_EQ(rt_features_map_zoomed_out(), 0);
    s.x[0] = (uint64_t)camera.data();
    vmr_hook_map_zoom(&s);
    EXPECT_EQ(rt_features_map_zoomed_out(), 1);
    camera[360] = 0;
    EXPECT_EQ(rt_features_map_zoomed_out(), 0);
    camera[360] = 1;
    vmr_hook_level_change(&s); // any level change forgets the camera
    EXPECT_EQ(rt_features_map_zoomed_out(), 0);
    EXPECT_EQ(vmr_hook_skip(&s), 1u);
}

// The record holds vm2_tower twice and an id not in the table. got counts the earned table entries
// (2). order lists the earned ones in table order, then the rest. dates is indexed by table index.
TEST_F(Features, MenuListsEarnedRowsFirstAndClampsTheSelection) {
    std::ofstream(dir / "game/achievements.txt") << "2026-03-04 05:06  vm2_tower\r\n"
                                                    "2026-01-01 00:00  vm2_awaken\r\n"
                                                    "2026-01-02 00:00  vm2_not_in_table\r\n"
                                                    "2026-09-09 09:09  vm2_tower\r\n";
    rt_features_achievements_open();
    EXPECT_EQ(rt_features_menu_open(), 1);
    int got, top, sel;
    const int32_t *order;
    const char(*dates)[24];
    // Exposes the menu's internal state: the earned count, the first visible row, the selection,
    // the row order and the date per table entry.
    features_menu_state(&got, &top, &sel, &order, &dates);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(order[0], 0); // vm2_awaken, table order
    EXPECT_EQ(order[1], 4); // vm2_tower
    EXPECT_EQ(order[2], 1);
    EXPECT_STREQ(dates[4], "2026-03-04 05:06"); // the first line wins

    // Input 2 moves down one row. Forty presses stop at the last of the 31 entries (30), and top
    // scrolls so the selection stays in view.
    for (int i = 0; i < 40; i++)
        rt_features_menu_input(2);
    features_menu_state(&got, &top, &sel, &order, &dates);
    EXPECT_EQ(sel, 30);
    EXPECT_EQ(top, 25);
    // Input 1 moves up: 27 presses take the selection from 30 to 3. Input 3 pages up, clamping at
    // 0, and input 0 closes the menu.
    for (int i = 0; i < 27; i++)
        rt_features_menu_input(1);
    rt_features_menu_input(3); // page up from 3 goes to 0
    features_menu_state(&got, &top, &sel, &order, &dates);
    EXPECT_EQ(sel, 0);
    EXPECT_EQ(top, 0);
    rt_features_menu_input(0);
    EXPECT_EQ(rt_features_menu_open(), 0);
}

// The toast queue holds four. A fifth, whether plain or from rt_features_test_toast, drops the
// oldest one.
TEST_F(Features, FifthToastDropsTheOldest) {
    for (int i = 0; i < 5; i++)
        rt_features_toast(("toast " + std::to_string(i)).c_str());
    const rt_toast *toasts;
    ASSERT_EQ(rt_features_toasts(&toasts), 4);
    EXPECT_STREQ(toasts[0].text, "toast 1");
    EXPECT_STREQ(toasts[3].text, "toast 4");
    rt_features_test_toast(5);
    ASSERT_EQ(rt_features_toasts(&toasts), 4);
    EXPECT_STREQ(toasts[3].text, "Achievement unlocked: Lamplighter");
    EXPECT_EQ(toasts[3].row, 5);
}

// Icons are found by title or id with punctuation, blanks and capitals ignored, in the game
// folder's achievement-icons before the program folder's.
TEST_F(Features, IconsAreFoundByTitleOrIdInEitherFolder) {
    const fs::path game_icons = dir / "game/achievement-icons", exe_icons = dir / "exe/achievement-icons";
    fs::create_directories(game_icons);
    fs::create_directories(exe_icons);
    // The program folder is now dir/exe, so the search falls back to its achievement-icons after
    // the game folder's.
    os_paths_set((dir / "exe").c_str(), dir.c_str());
    const std::string long_rest(120, 'q'); // a title cut to 95 characters, a file name longer still
    for (const char *name :
         {"First-Light!.PNG", "vm2_Misty.png", "Bramble Walker.png.txt", "Tower.jpg", "x.png"})
        std::ofstream(game_icons / name) << "png";
    // A folder named like the expected icon is skipped, so vm2_tower finds the program folder's
    // file instead.
    fs::create_directories(game_icons / "Tower Keeper.png"); // a folder is no icon
    std::ofstream(game_icons / (long_rest + ".png")) << "png";
    for (const char *name : {"Tower Keeper.png", "first light.png", "Lamplighter.png"})
        std::ofstream(exe_icons / name) << "png";
    const struct {
        std::string id;
        fs::path expected; // empty: none
    } rows[] = {
        {"vm2_firstlight", game_icons / "First-Light!.PNG"}, // the game folder's wins
        {"vm2_misty", game_icons / "vm2_Misty.png"},         // by id
        {"vm2_bramble", ""},
        {"vm2_tower", exe_icons / "Tower Keeper.png"},
        {"vm2_lamplighter", exe_icons / "Lamplighter.png"},
        {"vm2_" + long_rest, game_icons / (long_rest + ".png")},
        {"vm2_legend", ""},
    };
    for (const auto &row : rows) {
        char path[OS_PATH_MAX];
        // Returns 1 and writes the full path into the buffer when an icon is found, and 0
        // otherwise.
        const int found = rt_achievement_icon_path(row.id.c_str(), path, sizeof path);
        EXPECT_EQ(found, row.expected.empty() ? 0 : 1) << row.id;
        if (found) {
            EXPECT_EQ(fs::path(path), row.expected) << row.id;
        }
    }
}

} // namespace
