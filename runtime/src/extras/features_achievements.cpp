// Achievements: the game's table, the record file, the hooks that award them, and the menu state.
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "os/os.h"
#include "store/store.h"

// Row indexes into this table are shared by menu_order, menu_date, toast rows and the icon texture
// cache, so moving an entry changes its row in every one of them.
static const rt_achievement s_table[RT_ACHIEVEMENT_COUNT] = {
    {"vm2_awaken", "Awakening", "Start your journey across the moor."},
    {"vm2_firstlight", "First Light", "Collect your first lantern."},
    {"vm2_misty", "Through the Mist", "Complete Misty Path."},
    {"vm2_bramble", "Bramble Walker", "Complete Bramble Hollow."},
    {"vm2_tower", "Tower Keeper", "Complete the Old Tower."},
    {"vm2_lamplighter", "Lamplighter", "Collect 10 lanterns."},
    {"vm2_beacon", "Beacon", "Collect 25 lanterns."},
    {"vm2_wanderer", "Wanderer", "Walk 100 steps on the moor."},
    {"vm2_pilgrim", "Pilgrim", "Walk 500 steps on the moor."},
    {"vm2_swift", "Swift Feet", "Complete Misty Path in under 20 seconds."},
    {"vm2_patient", "Patience", "Wait on the title screen for a whole minute."},
    {"vm2_cartographer", "Cartographer", "Zoom out on the world map."},
    {"vm2_explorer", "Explorer", "Enter every level of the moor."},
    {"vm2_collector", "Collector", "Collect every lantern of a level."},
    {"vm2_perfect", "Perfect Path", "Complete a level without a wasted step."},
    {"vm2_night", "Night Owl", "Play the moor after midnight."},
    {"vm2_early", "Early Bird", "Play the moor before six in the morning."},
    {"vm2_return", "Homecoming", "Continue a saved journey."},
    {"vm2_listener", "Listener", "Hear the keeper's welcome."},
    {"vm2_cinema", "Cinephile", "Watch the opening film to its end."},
    {"vm2_offline", "Off the Grid", "Look for new paths while offline."},
    {"vm2_trophy", "Trophy Case", "Open the achievements screen."},
    {"vm2_stubborn", "Stubborn", "Bump into a wall ten times."},
    {"vm2_backtrack", "Backtracker", "Leave a level for the world map."},
    {"vm2_tapper", "Light Touch", "Tap the moor fifty times."},
    {"vm2_keyboard", "Key Keeper", "Walk the moor with the keyboard."},
    {"vm2_gamepad", "Pad Pilot", "Walk the moor with a gamepad."},
    {"vm2_threeworlds", "Three Roads", "Complete Misty Path, Bramble Hollow and the Old Tower."},
    {"vm2_moonrise", "Moonrise", "See the moon rise over the title screen."},
    {"vm2_steady", "Steady Hand", "Complete the Old Tower without bumping a wall."},
    {"vm2_legend", "Legend of the Moor", "Earn every other achievement."},
};

// Filled by rt_features_achievements_open and read by the drawing code through
// features_menu_state. menu_date[row] is empty for an unearned row, menu_order lists positions to
// rows with earned rows first, and menu_sel and menu_top index into menu_order.
static struct {
    bool menu_open;
    char menu_date[RT_ACHIEVEMENT_COUNT][24];
    int32_t menu_order[RT_ACHIEVEMENT_COUNT];
    int32_t menu_got;
    // menu_top is the first of the six visible positions; input keeps menu_sel between menu_top
    // and menu_top + 5.
    int32_t menu_top, menu_sel;
    // The panel rectangle stored by the last menu draw; it is all zero before then, so
    // rt_features_menu_inside reports nothing inside.
    float panel_x, panel_y, panel_w, panel_h;
} s_ach;

const rt_achievement *rt_achievements(int *count) {
    if (count) *count = RT_ACHIEVEMENT_COUNT;
    return s_table;
}

// Linear search by exact id; -1 for ids outside the table, which callers turn into an empty
// description and no icon.
static int row_of(const char *id) {
    for (int i = 0; i < RT_ACHIEVEMENT_COUNT; i++)
        if (!strcmp(s_table[i].id, id)) return i;
    return -1;
}

// Known ids return their table title; any other id is formatted into one static buffer, so each
// call overwrites the last result. Example: "vm2_world3b_par" strips the prefix to "world3b_par",
// reads number 3 with used 1, then letters "b" up to the underscore, giving "World 3b: Par";
// "vm2_foo" gives "foo".
const char *rt_achievement_title(const char *id) {
    static char buf[96];
    int row = row_of(id);
    if (row >= 0) return s_table[row].title;
    const char *rest = strncmp(id, "vm2_", 4) ? id : id + 4;
    int number = 0, used = 0;
    char letters[8] = "";
    // "world<number>[letters]..._par..." titles as "World <number><letters>: Par".
    if (!strncmp(rest, "world", 5) && rest[5] >= '0' && rest[5] <= '9' && strstr(rest, "_par") &&
        sscanf(rest + 5, "%d%n", &number, &used) == 1) {
        // %7[a-z] stops at the first character that isn't a lowercase letter and fits the 8-byte
        // letters; if nothing matches, letters stays empty.
        sscanf(rest + 5 + used, "%7[a-z]", letters);
        snprintf(buf, sizeof buf, "World %d%s: Par", number, letters);
    } else {
        snprintf(buf, sizeof buf, "%s", rest);
    }
    return buf;
}

static void achievements_path(char *buf) { rt_game_path(buf, RT_GAME_ACHIEVEMENTS); }

// Empty ids are ignored. An id counts as already recorded when any line of the file contains it as
// a substring; then nothing is written, logged or toasted.
void rt_record_achievement(const char *id) {
    if (!id[0]) return;
    char path[OS_PATH_MAX];
    achievements_path(path);
    if (FILE *f = fopen(path, "rb")) {
        char line[512];
        bool seen = false;
        while (!seen && fgets(line, sizeof line, f))
            seen = strstr(line, id) != nullptr;
        fclose(f);
        if (seen) return;
    }
    // Appends the date, the time, two spaces and the id, ending in CRLF;
    // rt_features_achievements_open splits each line on those two spaces. The log and the toast
    // still follow if the file can't be opened.
    if (FILE *f = fopen(path, "ab")) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        os_local_time(&y, &mo, &d, &h, &mi, nullptr, nullptr);
        fprintf(f, "%04d-%02d-%02d %02d:%02d  %s\r\n", y, mo, d, h, mi, id);
        fclose(f);
    }
    rt_log("achievement: %s", id);
    if (features_settings().achievement_toasts) {
        int row = row_of(id);
        char text[200];
        snprintf(text, sizeof text, "Achievement unlocked: %s", rt_achievement_title(id));
        // A row of -1 gives an empty description and no icon in the toast.
        features_add_toast(text, row >= 0 ? s_table[row].description : "", row);
    }
}

// Shows the toast for a table row without touching the record file; rows outside 0..30 are
// ignored.
void rt_features_test_toast(int row) {
    if (row < 0 || row >= RT_ACHIEVEMENT_COUNT) return;
    char text[200];
    snprintf(text, sizeof text, "Achievement unlocked: %s", s_table[row].title);
    features_add_toast(text, s_table[row].description, row);
}

// Bit 0 of byte 0 picks the layout: clear is the short form, e.g. "abc" stored with byte 0 = 6 and
// the characters from byte 1; set is the long form, with the length at byte 8 and a guest pointer
// to the characters at byte 16. The copy is cut at size - 1 and always terminated, so size must be
// at least 1.
void rt_guest_string(uint64_t address, char *buf, int size) {
    const uint8_t *obj = rt_ptr<const uint8_t>(address);
    uint64_t len;
    const char *chars;
    if (!(obj[0] & 1)) { // short form: length in byte 0 shifted, characters inline
        len = obj[0] >> 1;
        chars = (const char *)obj + 1;
    } else {
        memcpy(&len, obj + 8, 8);
        uint64_t p;
        memcpy(&p, obj + 16, 8);
        chars = rt_ptr<const char>(p);
    }
    if (len > (uint64_t)(size - 1)) len = (uint64_t)(size - 1);
    memcpy(buf, chars, len);
    buf[len] = 0;
}

// The guest passes the address of the id's string object in x[1].
extern "C" void vmr_hook_give_achievement(vmr_cpu *state) {
    char id[128];
    rt_guest_string(state->x[1], id, sizeof id);
    rt_record_achievement(id);
}

// x[1] points to the begin and end addresses of a guest vector of 24-byte string objects; each is
// recorded in turn, at most 256 of them.
extern "C" void vmr_hook_achievements_pending(vmr_cpu *state) {
    const uint64_t *vec = rt_ptr<const uint64_t>(state->x[1]);
    uint64_t begin = vec[0], end = vec[1];
    for (int i = 0; i < 256 && begin + 24 * (uint64_t)i < end; i++) {
        char id[128];
        rt_guest_string(begin + 24 * (uint64_t)i, id, sizeof id);
        rt_record_achievement(id);
    }
}

// Rebuilds the menu from the record file on every open: for each known id the date is the text
// before the two-space gap, at most 23 characters plus the terminator.
void rt_features_achievements_open() {
    memset(s_ach.menu_date, 0, sizeof s_ach.menu_date);
    char path[OS_PATH_MAX];
    achievements_path(path);
    if (FILE *f = fopen(path, "rb")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\r\n")] = 0;
            char *gap = strstr(line, "  ");
            if (!gap) continue;
            const char *id = gap;
            while (*id == ' ')
                id++;
            int row = row_of(id);
            // Unknown ids and later lines for the same row are skipped, so the earliest record
            // wins.
            if (row < 0 || s_ach.menu_date[row][0]) continue;
            size_t n = (size_t)(gap - line) < 23 ? (size_t)(gap - line) : 23;
            memcpy(s_ach.menu_date[row], line, n);
        }
        fclose(f);
    }
    int n = 0;
    // Pass 0 takes earned rows and pass 1 unearned ones, each in table order, so n ends at exactly
    // RT_ACHIEVEMENT_COUNT.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < RT_ACHIEVEMENT_COUNT; i++)
            if ((s_ach.menu_date[i][0] != 0) == (pass == 0)) s_ach.menu_order[n++] = i;
    s_ach.menu_got = 0;
    for (int i = 0; i < RT_ACHIEVEMENT_COUNT; i++)
        s_ach.menu_got += s_ach.menu_date[i][0] != 0;
    // Opening always scrolls back to the first position and selects it.
    s_ach.menu_top = s_ach.menu_sel = 0;
    s_ach.menu_open = true;
    rt_log("achievements menu opened (%d of %d earned)", s_ach.menu_got, RT_ACHIEVEMENT_COUNT);
}

// Code 0 closes the menu; 1 and 2 move one row up or down, 3 and 4 six rows; other codes do
// nothing. The selection is clamped to 0..30 and the window follows it: from sel 0, top 0, code 4
// gives sel 6, past top + 5, so top becomes 1.
void rt_features_menu_input(int code) {
    static const int moves[] = {0, -1, 1, -6, 6};
    if (code == 0) {
        s_ach.menu_open = false;
        return;
    }
    if (code < 1 || code > 4) return;
    int sel = s_ach.menu_sel + moves[code];
    sel = sel < 0 ? 0 : sel > RT_ACHIEVEMENT_COUNT - 1 ? RT_ACHIEVEMENT_COUNT - 1 : sel;
    s_ach.menu_sel = sel;
    if (sel < s_ach.menu_top) s_ach.menu_top = sel;
    if (sel >= s_ach.menu_top + 6) s_ach.menu_top = sel - 5;
}

// Half-open test against the panel rectangle from the last draw.
int rt_features_menu_inside(float x, float y) {
    return x >= s_ach.panel_x && x < s_ach.panel_x + s_ach.panel_w && y >= s_ach.panel_y &&
           y < s_ach.panel_y + s_ach.panel_h;
}

int rt_features_menu_open() { return s_ach.menu_open; }

// Hands out pointers into the menu state; their contents change on the next open or reset.
void features_menu_state(int *got, int *top, int *sel, const int32_t **order, const char (**dates)[24]) {
    *got = s_ach.menu_got;
    *top = s_ach.menu_top;
    *sel = s_ach.menu_sel;
    *order = s_ach.menu_order;
    *dates = s_ach.menu_date;
}

void features_menu_set_panel(float x, float y, float w, float h) {
    s_ach.panel_x = x;
    s_ach.panel_y = y;
    s_ach.panel_w = w;
    s_ach.panel_h = h;
}

// Closes the menu, clears dates and order, and drops the cached icon textures so they load again
// on next use.
void features_achievements_reset() {
    s_ach = {};
    features_menu_textures_reset();
}
