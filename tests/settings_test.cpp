/*
 * Exercises the settings store: the INI engine behind rt_settings_get_string and set_string, the
 * typed record read and written by rt_settings_load and save through its row table, and file
 * replacement that must never lose the old text. Each test gets its own mkdtemp folder, and
 * rt_settings_path points at vmr_settings.ini inside it. TearDown clears that path and the
 * rt_settings_before_replace hook before removing the folder, so nothing carries into the next
 * test. put() writes or deletes the file, get() reads it back, and entries() counts non-dot names
 * so a stray temporary file shows up. Crash, kill and file-size-limit cases run in forked
 * children.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "os/os.h"
#include "store/store.h"

namespace {

// put recognises this by pointer and then writes no file, while get returns its text, so the
// tables can compare a missing file either way.
const char *const MISSING = "\x01missing"; // stands for "no file" in the tables below

class Settings : public ::testing::Test {
  protected:
    std::string dir, path;

    void SetUp() override {
        char tmpl[] = "/tmp/vmr_settings_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        path = dir + "/vmr_settings.ini";
        // Every test's reads and writes go to this one path until TearDown resets it to null.
        rt_settings_path(path.c_str());
    }
    void TearDown() override {
        rt_settings_path(nullptr);
        // A test may have set the hook; clearing it keeps later tests from calling it.
        rt_settings_before_replace = nullptr;
        os_remove_tree(dir.c_str());
    }

    void put(const char *text) {
        unlink(path.c_str());
        if (text != MISSING) {
            ASSERT_TRUE(os_write_file(path.c_str(), text, strlen(text)));
        }
    }
    std::string get() {
        size_t n = 0;
        char *text = os_read_file(path.c_str(), &n);
        if (!text) return MISSING;
        std::string s(text, n);
        free(text);
        return s;
    }
    int entries() {
        int n = 0;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
};

// ---- the INI engine ----

struct set_case {
    // A null value means the key is to be removed; before and after may be MISSING for no file.
    const char *before, *section, *key, *value, *after;
};

TEST_F(Settings, SetRewritesOneLineAndKeepsTheRest) {
    // A 10000-character line is much longer than the values in the other cases and must come
    // through unchanged.
    const std::string long_value(10000, 'x');
    const std::string long_file = "[a]\nk=" + long_value + "\n";
    const std::string long_after = long_file + "j=1\n";
    const set_case cases[] = {
        // a missing file is created with the header and the key
        {MISSING, "display", "width", "1920", "[display]\nwidth=1920\n"},
        // CR LF lines: the replaced line ends in LF, the others keep CR LF
        {"[Display]\r\nWIDTH = 1600 \r\nheight=720\r\n", "display", "width", "1280",
         "[Display]\r\nwidth=1280\nheight=720\r\n"},
        // the same value keeps the line as it is
        {"[Display]\r\nWIDTH = 1600 \r\n", "display", "width", "1600", "[Display]\r\nWIDTH = 1600 \r\n"},
        // no final line end: appending adds it first; replacing the last line ends it
        {"[display]\nwidth=1", "display", "height", "720", "[display]\nwidth=1\nheight=720\n"},
        {"[display]\nwidth=1", "display", "width", "2", "[display]\nwidth=2\n"},
        {"; c", "display", "width", "2", "; c\n[display]\nwidth=2\n"},
        // duplicate sections: found in the second, appended to the first
        {"[d]\na=1\n[e]\n[d]\nb=2\n", "d", "b", "3", "[d]\na=1\n[e]\n[d]\nb=3\n"},
        {"[d]\na=1\n[e]\n[d]\nb=2\n", "d", "c", "4", "[d]\na=1\nc=4\n[e]\n[d]\nb=2\n"},
        // duplicate keys: the first wins
        {"[d]\nk=1\nk=2\n", "d", "k", "3", "[d]\nk=3\nk=2\n"},
        {"[d]\nk=1\nk=2\n", "d", "k", nullptr, "[d]\nk=2\n"},
        // a key before any header belongs to no section
        {"k=0\n", "d", "k", "5", "k=0\n[d]\nk=5\n"},
        // blanks inside the brackets name another section
        {"[ d ]\nk=0\n", "d", "k", "5", "[ d ]\nk=0\n[d]\nk=5\n"},
        // leading blanks, text after the header, comments and blank lines
        {"; top\n\n  [d] ; note\n# c\n\tk\t= 1\n\n[e]\n", "d", "k", "2",
         "; top\n\n  [d] ; note\n# c\nk=2\n\n[e]\n"},
        {"; top\n\n[d]\n# c\nk=1\n\n[e]\n", "d", "k2", "v", "; top\n\n[d]\n# c\nk=1\n\nk2=v\n[e]\n"},
        // names match case-insensitively and over their whole length
        {"[D]\nKey=1\nkeys=2\n", "d", "key", "9", "[D]\nkey=9\nkeys=2\n"},
        {"[dd]\nk=1\n", "d", "k", "9", "[dd]\nk=1\n[d]\nk=9\n"},
        // values with blanks; an empty value is a value
        {"[d]\nname=a\n", "d", "name", "hello  world", "[d]\nname=hello  world\n"},
        {"[d]\nk=\n", "d", "k", "", "[d]\nk=\n"},
        {"[d]\nk=1\n", "d", "k", "", "[d]\nk=\n"},
        // removal: the line goes; a missing key or file is left alone
        {"[d]\r\na=1\r\nb=2\r\n", "d", "a", nullptr, "[d]\r\nb=2\r\n"},
        {"[d]\na=1", "d", "a", nullptr, "[d]\n"},
        {"[d]\na=1\n", "d", "zz", nullptr, "[d]\na=1\n"},
        {MISSING, "d", "zz", nullptr, MISSING},
        // a line end inside a value cannot plant other lines
        {"[d]\n", "d", "msg", "one\ntwo\r\n[x]", "[d]\nmsg=one two  [x]\n"},
        // very long lines pass through whole
        {long_file.c_str(), "a", "j", "1", long_after.c_str()},
    };
    for (const set_case &c : cases) {
        // The file text is cut to 80 characters so the 10000-character case stays readable in
        // failure output.
        SCOPED_TRACE(testing::Message() << "file '" << std::string(c.before).substr(0, 80) << "' set "
                                        << c.section << "." << c.key);
        put(c.before);
        // set returns true even when it removes a key that is not there, or leaves a missing file
        // missing.
        EXPECT_TRUE(rt_settings_set_string(c.section, c.key, c.value));
        EXPECT_EQ(get(), c.after);
        // No file at all when the expected result is MISSING, otherwise exactly one, so no
        // temporary file is left.
        EXPECT_EQ(entries(), c.after == MISSING ? 0 : 1); // no temporary file left behind
    }
}

struct get_case {
    const char *text, *section, *key, *expected;
};

TEST_F(Settings, GetFindsTheFirstMatchingKey) {
    const std::string long_file = "[a]\nk=" + std::string(10000, 'y') + "\n";
    // Values are trimmed of surrounding blanks, tabs and the CR. The first matching key wins, even
    // when its section appears twice. A key before any header belongs to no section. "[ d ]" and
    // an unclosed "[d" do not name d, while "[d]x" does. A bare key or a commented key has no
    // value.
    const get_case cases[] = {
        {MISSING, "d", "k", "default"},
        {"", "d", "k", "default"},
        {"[Display]\r\nWIDTH = 1600 \r\n", "display", "width", "1600"},
        {"[d]\nk=1\n[e]\n[d]\nk=2\nj=3", "d", "j", "3"},
        {"[d]\nk=1\n[e]\n[d]\nk=2\n", "d", "k", "1"},
        {"k=0\n[d]\nk=1\n", "d", "k", "1"},
        {"k=0\n[e]\n", "d", "k", "default"},
        {"[ d ]\nk=1\n", "d", "k", "default"},
        {"[d\nk=1\n", "d", "k", "default"},
        {"[d]x\nk=1\n", "d", "k", "1"},
        {"[d]\n  k  =  hello world \t\r\n", "d", "k", "hello world"},
        {"[d]\nk=\n", "d", "k", ""},
        {"[d]\nk\n", "d", "k", "default"},
        {"[d]\nurl=a=b; c\n", "d", "url", "a=b; c"},
        {"[d]\n; k=1\n", "d", "k", "default"},
        {long_file.c_str(), "a", "k", "yyyyyyyyyyyyyyy"}, // cut to the buffer
    };
    for (const get_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "file '" << std::string(c.text).substr(0, 80) << "' get "
                                        << c.section << "." << c.key);
        put(c.text);
        // A 16-byte buffer holds at most 15 characters plus the NUL, which is why the long value
        // comes back as 15 'y's.
        char buf[16];
        rt_settings_get_string(c.section, c.key, "default", buf, sizeof buf);
        EXPECT_STREQ(buf, c.expected);
    }
}

TEST_F(Settings, GetIntTakesTheDecimalPrefix) {
    const struct {
        const char *value;
        int32_t expected;
    } cases[] = {
        {"12", 12}, {"12abc", 12}, {"-5", -5},        {"+7", 7},   {"abc", 42},
        {"", 42},   {"-", 42},     {"4294967297", 1}, {"0x10", 0}, {" 8 ", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        put(("[d]\nk=" + std::string(c.value) + "\n").c_str());
        EXPECT_EQ(rt_settings_get_int("d", "k", 42), c.expected);
    }
    put(MISSING);
    EXPECT_EQ(rt_settings_get_int("d", "k", 42), 42);
}

// Random files built from awkward lines: a set changes what that one key reads and nothing
// else; a removal changes nothing else.
TEST_F(Settings, EditsTouchOnlyTheirKey) {
    // A pool of awkward lines: headers with blanks, text after the header, case differences, an
    // unclosed or empty header, bare keys, an empty key and comments that look like keys.
    const char *const lines[] = {"[a]", " [b] note",   "[ a ]",       "[a",    "[A]",
                                 "k=1", "  kk = v w ", "j=",          "; k=c", "",
                                 "K=Z", "k",           "\tj\t=\t2\t", "=x",    "[]"};
    const char *const sections[] = {"a", "b"};
    const char *const keys[] = {"k", "kk", "j"};
    const char *const values[] = {"1", "x y", "", "=q", "[a]", nullptr};
    auto snapshot = [&] {
        std::vector<std::string> all;
        // 64 bytes holds every value in the pool, so no read is cut short.
        char buf[64];
        for (const char *s : sections)
            for (const char *k : keys) {
                rt_settings_get_string(s, k, "<none>", buf, sizeof buf);
                all.push_back(buf);
            }
        return all;
    };
    // A fixed seed makes the 300 random files the same on every run.
    srand(99);
    for (int round = 0; round < 300; round++) {
        std::string text;
        const char *eol = rand() % 2 ? "\n" : "\r\n";
        for (int n = rand() % 8; n > 0; n--)
            text += std::string(lines[rand() % 15]) + eol;
        // With CR LF endings, dropping the last character leaves a trailing CR and no LF.
        if (!text.empty() && rand() % 3 == 0) text.pop_back();
        put(text.c_str());
        std::vector<std::string> before = snapshot();
        // Index s * 3 + k matches the snapshot order of sections outer and keys inner.
        int s = rand() % 2, k = rand() % 3;
        const char *value = values[rand() % 6];
        SCOPED_TRACE(testing::Message() << "file '" << text << "' set " << sections[s] << "." << keys[k]
                                        << " to " << (value ? value : "(removed)"));
        ASSERT_TRUE(rt_settings_set_string(sections[s], keys[k], value));
        std::vector<std::string> after = snapshot();
        for (size_t i = 0; i < before.size(); i++) {
            if (i == (size_t)(s * 3 + k)) {
                // After a removal the target key is not checked, because a later duplicate line
                // may now be the one that reads.
                if (value) {
                    EXPECT_EQ(after[i], value);
                }
            } else {
                EXPECT_EQ(after[i], before[i]) << sections[i / 3] << "." << keys[i % 3];
            }
        }
    }
}

TEST_F(Settings, UnreadableTextIsNeverRewritten) {
    // The text after a NUL byte would be lost.
    const char text[] = "[d]\nk=1\n\0[e]\nj=2\n";
    ASSERT_TRUE(os_write_file(path.c_str(), text, sizeof text - 1));
    // The set is refused, since writing back only the text before the NUL would lose [e].
    EXPECT_FALSE(rt_settings_set_string("d", "k", "2"));
    EXPECT_EQ(get(), std::string(text, sizeof text - 1));
    // A folder in the file's place cannot be read.
    unlink(path.c_str());
    ASSERT_TRUE(os_mkdir(path.c_str()));
    EXPECT_FALSE(rt_settings_set_string("d", "k", "2"));
    // The failed set leaves the folder in place.
    EXPECT_TRUE(os_is_dir(path.c_str()));
}

// ---- the record ----

TEST_F(Settings, NoFileGivesTheDefaults) {
    put(MISSING);
    rt_settings s = rt_settings_load();
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 720);
    EXPECT_EQ(s.vsync, 1);
    EXPECT_EQ(s.render_scale, 100);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.save_backups, 10);
    EXPECT_EQ(s.remember_position, 0);
    EXPECT_STREQ(s.renderer, "auto");
    EXPECT_STREQ(s.key[0], "Left");
    EXPECT_STREQ(s.key2[3], "Backspace");
    EXPECT_STREQ(s.pad[5], "back");
    EXPECT_STREQ(s.pad[7], "");
    EXPECT_STREQ(s.discord_client_id, "");
    // Every row's default, through the same table the loader uses.
    for (int r = 0; r < rt_setting_row_count; r++) {
        const rt_setting_row &row = rt_setting_rows[r];
        // Each row names a field by its byte offset in the record; the loader uses the same table.
        const char *field = reinterpret_cast<const char *>(&s) + row.offset;
        // The bindings row has no key, so the trace falls back to a fixed label.
        SCOPED_TRACE(row.key ? row.key : "bindings");
        if (row.kind == RT_SETTING_INT) {
            EXPECT_EQ(*reinterpret_cast<const int32_t *>(field), row.def_int);
        }
        if (row.kind == RT_SETTING_STRING || row.kind == RT_SETTING_CHOICE) {
            EXPECT_STREQ(field, row.def_str);
        }
    }
    for (int a = 0; a < RT_ACTION_COUNT; a++) {
        EXPECT_STREQ(s.key[a], rt_action_bindings[a].key);
        EXPECT_STREQ(s.key2[a], rt_action_bindings[a].key2);
        EXPECT_STREQ(s.pad[a], rt_action_bindings[a].pad);
    }
    // The bytes after each string's NUL are zero, so records compare as bytes.
    rt_settings again = rt_settings_load();
    // Two loads compare equal byte for byte only if everything after each string's NUL is zeroed.
    EXPECT_EQ(memcmp(&s, &again, sizeof s), 0);
}

TEST_F(Settings, LoadAppliesTheRanges) {
    for (int r = 0; r < rt_setting_row_count; r++) {
        const rt_setting_row &row = rt_setting_rows[r];
        // Rows whose min is above max have no range to test and are skipped.
        if (row.kind != RT_SETTING_INT || row.min > row.max) continue;
        SCOPED_TRACE(row.key);
        const struct {
            int64_t in;
            int32_t out;
        } cases[] = {
            {row.min - 15LL, row.min}, {row.min, row.min}, {row.max, row.max}, {row.max + 300LL, row.max}};
        for (const auto &c : cases) {
            put(("[" + std::string(row.section) + "]\n" + row.key + "=" + std::to_string(c.in) + "\n")
                    .c_str());
            rt_settings s = rt_settings_load();
            EXPECT_EQ(*reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(&s) + row.offset),
                      c.out);
        }
    }
    put("[display]\nrender_scale=10\n[audio]\nvolume=-5\n");
    // Clamped to render_scale's minimum of 25 and volume's minimum of 0.
    EXPECT_EQ(rt_settings_load().render_scale, 25);
    EXPECT_EQ(rt_settings_load().volume, 0);
    put("[display]\nrender_scale=500\nmsaa=3\n[audio]\nvolume=150\n");
    EXPECT_EQ(rt_settings_load().render_scale, 200);
    EXPECT_EQ(rt_settings_load().volume, 100);
    EXPECT_EQ(rt_settings_load().msaa, 3); // other fields keep what they read
}

TEST_F(Settings, LoadRulesForSingleFields) {
    // Renderer takes only the exact lower-case choices; anything else, empty included, falls back
    // to "auto". Non-numeric or empty integers keep their defaults. An empty key binding is a
    // binding. remember_position holds only when win_x is present and in range. discord_client_id
    // is cut to 31 characters. An old file's back button moves from the screenshot action to
    // achievements unless achievements_pad is present.
    const struct {
        const char *text;
        void (*check)(const rt_settings &);
    } cases[] = {
        {"[display]\nrenderer=ANGLE\n", [](const rt_settings &s) { EXPECT_STREQ(s.renderer, "auto"); }},
        {"[display]\nrenderer=angle\n", [](const rt_settings &s) { EXPECT_STREQ(s.renderer, "angle"); }},
        {"[display]\nrenderer=native\n", [](const rt_settings &s) { EXPECT_STREQ(s.renderer, "native"); }},
        {"[display]\nrenderer=\n", [](const rt_settings &s) { EXPECT_STREQ(s.renderer, "auto"); }},
        {"[display]\nmsaa=abc\nvsync=\n",
         [](const rt_settings &s) {
             EXPECT_EQ(s.msaa, 0);
             EXPECT_EQ(s.vsync, 1);
         }},
        {"[controls]\nleft_key=\n", [](const rt_settings &s) { EXPECT_STREQ(s.key[0], ""); }},
        {"[controls]\nLEFT_KEY = Q\n", [](const rt_settings &s) { EXPECT_STREQ(s.key[0], "Q"); }},
        {"[display]\nremember_position=1\n", [](const rt_settings &s) { EXPECT_EQ(s.remember_position, 0); }},
        {"[display]\nremember_position=1\nwin_x=0\n",
         [](const rt_settings &s) { EXPECT_EQ(s.remember_position, 1); }},
        {"[display]\nwin_x=-100000\n", [](const rt_settings &s) { EXPECT_EQ(s.remember_position, 0); }},
        {"[display]\nwin_x=12\nwin_y=34\n",
         [](const rt_settings &s) {
             EXPECT_EQ(s.remember_position, 1);
             EXPECT_EQ(s.win_x, 12);
             EXPECT_EQ(s.win_y, 34);
         }},
        {"[display]\nremember_position=0\nwin_x=5\n",
         [](const rt_settings &s) { EXPECT_EQ(s.remember_position, 0); }},
        {"[extras]\ndiscord_client_id=123456789012345678901234567890123456\n",
         [](const rt_settings &s) { EXPECT_STREQ(s.discord_client_id, "1234567890123456789012345678901"); }},
        // a file from before the achievements action: its back button moves there
        {"[controls]\nscreenshot_pad=back\n",
         [](const rt_settings &s) {
             EXPECT_STREQ(s.pad[7], "");
             EXPECT_STREQ(s.pad[5], "back");
         }},
        {"[controls]\nscreenshot_pad=back\nachievements_pad=\n",
         [](const rt_settings &s) {
             EXPECT_STREQ(s.pad[7], "back");
             EXPECT_STREQ(s.pad[5], "");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        put(c.text);
        c.check(rt_settings_load());
    }
}

TEST_F(Settings, SaveWritesEverySavedFieldAndLoadReadsItBack) {
    put(MISSING);
    rt_settings s = rt_settings_defaults();
    s.width = 1920;
    s.msaa = 4;
    s.render_scale = 150;
    s.volume = 40;
    s.timer = 1;
    s.save_backups = 3;
    s.achievement_toasts = 0;
    strcpy(s.renderer, "native");
    strcpy(s.discord_client_id, "42");
    strcpy(s.key[9], "F5");
    strcpy(s.key2[0], "");
    strcpy(s.pad[2], "x");
    // rt_settings_save never writes win_x, so it must read back as 0.
    s.win_x = 77; // never written by the record's save
    ASSERT_TRUE(rt_settings_save(s));
    std::string text = get();
    // The file has to begin with the display section, followed by its first two keys in table
    // order.
    EXPECT_EQ(text.rfind("[display]\nwidth=1920\nheight=720\n", 0), 0u) << text;
    EXPECT_NE(
        text.find(
            "\nrenderer=native\n[audio]\nvolume=40\n[controls]\nrumble=1\nhide_cursor=1\nleft_key=Left\n"
            "left_key2=\nleft_pad=dpleft\n"),
        std::string::npos);
    EXPECT_NE(text.find("\n[extras]\ntimer=1\nsave_backups=3\nachievement_toasts=0\ndiscord_client_id=42\n"),
              std::string::npos);
    EXPECT_EQ(text.find("win_x"), std::string::npos);
    EXPECT_EQ(text.find("remember_position"), std::string::npos);

    rt_settings back = rt_settings_load();
    // The loaded record has the default 0 here, so it is reset before the byte comparison.
    s.win_x = 0;
    EXPECT_EQ(memcmp(&s, &back, sizeof s), 0);
}

TEST_F(Settings, LoadThenSaveLeavesTheFileAsItWas) {
    // Hand-edited: comments, other sections, CR LF lines, odd spacing and case, no final line end.
    put("; my settings\r\n[launcher]\r\nlast_error=Python was not found\r\n\r\n"
        "[DISPLAY]\r\n  Width = 1600 \r\nheight=900\r\nwin_x=10\r\nwin_y=20\r\nremember_position=1\r\n"
        "[display]\nmsaa=2");
    // The first save may add keys the hand-edited file lacks; the second must find nothing left to
    // change.
    ASSERT_TRUE(rt_settings_save(rt_settings_load()));
    std::string first = get();
    ASSERT_TRUE(rt_settings_save(rt_settings_load()));
    EXPECT_EQ(get(), first);
    // Existing lines keep their CR LF endings, spacing and case, and text before the record's keys
    // is untouched.
    EXPECT_EQ(first.rfind("; my settings\r\n[launcher]\r\nlast_error=Python was not found\r\n\r\n"
                          "[DISPLAY]\r\n  Width = 1600 \r\nheight=900\r\n",
                          0),
              0u);

    // A file with every key already: not even rewritten.
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // The pause keeps a rewrite from happening within the same moment as the first stat.
    usleep(20000);
    ASSERT_TRUE(rt_settings_save(rt_settings_load()));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode means the file was not replaced by a new one.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(Settings, MigratedBindingStaysAfterSave) {
    put("[controls]\nscreenshot_pad=back\n");
    ASSERT_TRUE(rt_settings_save(rt_settings_load()));
    std::string text = get();
    EXPECT_NE(text.find("\nachievements_pad=back\n"), std::string::npos);
    EXPECT_NE(text.find("screenshot_pad=\n"), std::string::npos);
    rt_settings s = rt_settings_load();
    EXPECT_STREQ(s.pad[5], "back");
    EXPECT_STREQ(s.pad[7], "");
}

TEST_F(Settings, WindowTimerAndRendererKeys) {
    put("[display]\nwidth=800\n");
    ASSERT_TRUE(rt_settings_save_window(-30, 45));
    ASSERT_TRUE(rt_settings_save_timer(1));
    // Both keys are added to the end of an existing display section; timer gets a new extras
    // section.
    EXPECT_EQ(get(), "[display]\nwidth=800\nwin_x=-30\nwin_y=45\n[extras]\ntimer=1\n");
    rt_settings s = rt_settings_load();
    // Writing win_x is what turns remember_position on at load, since remember_position is never
    // written.
    EXPECT_EQ(s.remember_position, 1);
    EXPECT_EQ(s.win_x, -30);
    EXPECT_EQ(s.timer, 1);
    EXPECT_STREQ(rt_settings_renderer(), "auto");
    ASSERT_TRUE(rt_settings_set_string("display", "renderer", "angle"));
    // rt_settings_renderer reads the current file, so the set is seen at once.
    EXPECT_STREQ(rt_settings_renderer(), "angle");
}

// ---- writing never loses the file ----

const char OLD_TEXT[] = "[display]\nwidth=1\n";

// Used as the before-replace hook and ignores its argument; SIGKILL ends the process with no
// cleanup.
void kill_self(const char *) { raise(SIGKILL); }

TEST_F(Settings, KilledBeforeTheRenameKeepsTheOldFile) {
    put(OLD_TEXT);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook runs after the new text is written but before it replaces the file, so the kill
        // leaves a temporary file behind.
        rt_settings_before_replace = kill_self;
        rt_settings_set_string("display", "width", "2");
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(get(), OLD_TEXT);
    // The stray temporary file does not stand in the way of the next write, which removes it.
    EXPECT_EQ(entries(), 2);
    EXPECT_TRUE(rt_settings_set_string("display", "width", "3"));
    EXPECT_EQ(get(), "[display]\nwidth=3\n");
    // The next write clears the stray file, leaving only the settings file.
    EXPECT_EQ(entries(), 1);
}

TEST_F(Settings, StaleTemporaryFilesGoAndLiveWritersKeepTheirs) {
    put(OLD_TEXT);
    // A child that exits at once gives a process number that no longer runs, for a stale temporary
    // name.
    pid_t gone = fork(); // a process number that no longer runs
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string stale = path + "." + std::to_string(gone) + ".tmp";
    // The test runner's parent is still running, so a temporary file with its number belongs to a
    // live writer.
    const std::string live = path + "." + std::to_string(getppid()) + ".tmp"; // a running process
    // Names that do not follow the path.<pid>.tmp pattern for this settings file must be left
    // alone.
    const std::string other = path + ".backup.tmp", foreign = dir + "/other.ini.1.tmp";
    for (const std::string &p : {stale, live, other, foreign})
        ASSERT_TRUE(os_write_file(p.c_str(), "x", 1));
    EXPECT_TRUE(rt_settings_set_string("display", "width", "4"));
    // Only the file of the exited process goes.
    EXPECT_FALSE(os_exists(stale.c_str()));
    for (const std::string &p : {live, other, foreign})
        EXPECT_TRUE(os_exists(p.c_str())) << p;
}

// Files that are not settings files: each is refused at once with one log line, every field
// takes its default, and nothing is written over them. Run in a child with an alarm, since the
// fault these rows guard against is a start-up that never ends.
TEST_F(Settings, SpecialFilesAreRefused) {
    struct special_case {
        const char *name;
        void (*make)(const std::string &path);
        const char *reason;
    } cases[] = {
        {"a pipe", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "is not a regular file"},
        {"a link to /dev/zero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         "is not a regular file"},
        {"a folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
         "is not a regular file"},
        {"over 1 MB",
         [](const std::string &p) {
             // The header and width line take 20 bytes; adding 2^20 - 19 '#' gives 1048577 bytes,
             // one past 1 MB.
             std::string text = "[display]\nwidth=640\n" + std::string((1 << 20) - 19, '#');
             ASSERT_EQ(text.size(), (size_t)(1 << 20) + 1);
             ASSERT_TRUE(os_write_file(p.c_str(), text.data(), text.size()));
         },
         "is larger than 1 MB"},
    };
    for (const special_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row may have left a folder or link at the path, so the whole tree is
        // removed.
        os_remove_tree(path.c_str());
        c.make(path);
        struct stat before;
        // lstat looks at the link itself, so the later check shows it was not followed and
        // replaced.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(20);
            dup2(pipe_fds[1], 2);
            // The path is set again in the child before any read or write.
            rt_settings_path(path.c_str());
            rt_settings st = rt_settings_load();
            rt_settings_get_int("display", "width", 0);
            bool wrote = rt_settings_set_int("display", "width", 800);
            // Exit 0 needs the default width and vsync from the load and a refused write; 9 marks
            // any other outcome.
            _exit(st.width == 1280 && st.vsync == 1 && !wrote ? 0 : 9);
        }
        close(pipe_fds[1]);
        std::string log;
        char buf[512];
        for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
            log.append(buf, (size_t)n);
        close(pipe_fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string line =
            "settings: " + path + " " + c.reason + "; it is not used, and the defaults apply\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        // A first and last match at the same place means the line was logged once, though load,
        // get and set each touched the file.
        EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once: " << log;
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // Same type and size afterwards: nothing was written over the special file.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

TEST_F(Settings, FullDiskKeepsTheOldFileAndReportsFailure) {
    put(OLD_TEXT);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {4096, 4096}; // files cannot grow past this
        setrlimit(RLIMIT_FSIZE, &limit);
        // A 20000-byte value cannot fit under the 4096-byte limit, so the temporary file cannot be
        // completed.
        bool ok = rt_settings_set_string("display", "title", std::string(20000, 't').c_str());
        _exit(ok ? 0 : 7);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 7 means set reported the failure.
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(get(), OLD_TEXT);
    // The failed temporary file was removed.
    EXPECT_EQ(entries(), 1);
}

TEST_F(Settings, KilledAtRandomMomentsLeavesOldOrNewText) {
    // Large values keep each write busy long enough for a random kill to land in the middle of it.
    const std::string a(200000, 'a'), b(150000, 'b');
    const std::string text_a = "[s]\nk=" + a + "\n", text_b = "[s]\nk=" + b + "\n";
    put(text_a.c_str());
    srand(1234);
    for (int round = 0; round < 12; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                rt_settings_set_string("s", "k", b.c_str());
                rt_settings_set_string("s", "k", a.c_str());
            }
        }
        // Kills between 1 and 21 ms after the fork land at different points of the alternating
        // writes.
        usleep(1000 + rand() % 20000);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::string now = get();
        // Each time the file holds one complete text, old or new, never a mix or a truncated one.
        ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
    }
}

} // namespace
