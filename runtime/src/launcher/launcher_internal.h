// Shared by the files of launcher/ and their tests; no other folder includes it.
#pragma once

#include <cstdio>

#include "launcher/launcher.h"

// Finds a tool: the program folder joined with `relative` when that exists, else the value of the
// environment variable `env` followed by `suffix` when the variable is set (even to ""), else
// `fallback`. The result is at most 1023 bytes.
char *rt_tool_path(char *buf, const char *relative, const char *env, const char *suffix,
                   const char *fallback);

// What one run of the script reports, line by line, through `rt_install_script_line`.
struct rt_install_run {
    FILE *log; // install.log, or null when it could not be created
    bool cli;  // progress on standard output instead of the launcher's callback
    int lines; // output lines seen: a child that spoke was started, whatever its end
};
void rt_install_script_line(void *context, const char *line);

// ---- the launcher window ----

#include <atomic>
#include <cstdint>

#include "store/store.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Cursor;
struct rt_font;
struct rt_bitmap;
union SDL_Event;

constexpr int LAUNCHER_PAGES = 8;
constexpr int LAUNCHER_MAX_HITS = 200;
constexpr int LAUNCHER_MAX_SAVES = 64;
constexpr int LAUNCHER_MAX_ACHIEVEMENTS = 64;
constexpr char LAUNCHER_VERSION[] = "1.1.1";

// The launcher's private SDL events, as offsets from the reserved block's first type.
enum {
    EV_INSTALL_PROGRESS, // code: percent, data1: heap copy of the text
    EV_INSTALL_DONE,     // code: status
    EV_TITLE_DONE,       // code: the capture's exit status
    EV_CHECK_DONE,       // data1: heap launcher_update
    EV_UPDATE_PROGRESS,  // code: percent
    EV_UPDATE_DONE,      // code: result
    EV_FILE_CHOSEN,      // data1: heap copy of the path
    EV_NO_DIALOG,        // the system has no file dialog; data1: heap copy of SDL's reason
    EV_COUNT = 16,
};

// The last update check's result.
struct launcher_update {
    int32_t status;  // 0 not checked yet, 1 no connection, 2 no release, 3 current, 4 newer release
    char latest[64]; // the latest release's version, empty when unknown
};

struct launcher_hit {
    int32_t x0, y0, x1, y1, id; // pixels, x1 and y1 exclusive
};

struct launcher_state {
    SDL_Window *win;
    SDL_Renderer *ren;
    SDL_Texture *tex;
    rt_settings opt;       // as edited
    rt_settings opt_saved; // as last loaded or saved
    float K;               // display scale: every layout size is points times K
    float density;         // window pixels per mouse unit
    int page;              // 0 Play .. 7 About
    int hover, pressed;    // control ids, 0 for none
    int capturing;         // action row whose binding is being captured, -1 none
    int capture_col;       // 0 first key, 1 second key, 2 controller
    int drop_open;         // open drop-down list, -1 none
    int drop_x, drop_y, drop_w;
    bool edit_focus; // the Discord ID field takes text
    bool slider_drag;
    char saves_names[LAUNCHER_MAX_SAVES][RT_SAVE_NAME_SIZE];
    int saves_count, saves_sel, saves_scroll, ach_scroll;
    bool pad_ps; // the last controller seen is a PlayStation one
    char flash[128];
    uint64_t flash_until; // ms
    bool need_redraw, running, play_requested;
    uint32_t ev_base;

    // Update check and update: filled by the online part; "not checked yet" until then.
    std::atomic<int> checking, updating;
    launcher_update upd;
    int update_pct;
    char update_err[256];

    std::atomic<int> installing;
    int install_pct;
    char install_msg[512];

    std::atomic<int> grabbing, grab_cancel;

    rt_font *f_body, *f_small, *f_nav, *f_head, *f_card, *f_play, *f_btn, *f_big, *f_key;

    uint32_t *bb; // 0x00RRGGBB, the window's size in pixels
    int bb_w, bb_h;
    rt_bitmap *title_src, *banner;
    launcher_hit hits[LAUNCHER_MAX_HITS];
    int n_hits;
    rt_bitmap *ach_icon[LAUNCHER_MAX_ACHIEVEMENTS][2]; // colour, grey
    int ach_icon_px;

    // Keyboard and gamepad navigation: a visible focus that walks the controls in paint order.
    int focus;        // control id with the focus ring, 0 none
    bool focus_shown; // the ring shows (after Tab, arrows or the pad; the mouse hides it)
    bool pad_last;    // the last input came from a controller: the status line shows its buttons
    int stick_dir;    // last left-stick direction for navigation (-1 up, 1 down, 0 centred)
    SDL_Cursor *hand, *arrow;
    int cursor_hand;
};
extern launcher_state s_launcher;

// Sizes: points times K, rounded to whole pixels.
int launcher_px(float points);

// Painting (launcher_paint.cpp).
void launcher_paint_buffer(); // draws the whole window into bb, rebuilding the hit list
void launcher_paint();        // paint_buffer, then upload and present
void launcher_hit_add(int x0, int y0, int w, int h, int id);
const launcher_hit *launcher_hit_find(int id); // first entry with this id
void launcher_rrect(int x, int y, int w, int h, uint32_t colour, float radius, float alpha);
void launcher_blit(const rt_bitmap *image, int x, int y, float alpha);
enum { T_CENTER = 1, T_RIGHT = 2, T_VCENTER = 4, T_WRAP = 8, T_CUT_END = 16, T_CUT_MIDDLE = 32 };
// Draws text in the box; returns the number of lines drawn.
int launcher_text(const char *s, rt_font *font, uint32_t colour, int x, int y, int w, int h, int options);
// The text as drawn in a box w wide with T_CUT_END or T_CUT_MIDDLE (unchanged when it fits).
void launcher_cut_text(rt_font *font, const char *s, int w, int options, char *out, size_t size);
int launcher_text_lines(const char *s, rt_font *font, int w); // lines a wrapped text takes
int launcher_text_width(rt_font *font, const char *s);        // rounded up
void launcher_button(int id, const char *label, int x, int y, int w, int h, bool enabled, bool primary);
void launcher_toggle(int index, int x, int y);
void launcher_label_row(const char *label, const char *help, int y);
void launcher_setting_drop(int index, const char *label, const char *help, int y, bool enabled);
void launcher_drop_label(int list, int entry, char *out, size_t size);
void launcher_update_status(char *out, size_t size);
// Writes the painted buffer as a BMP (the test and bench hook of VMR_LAUNCHER_DUMP); false on failure.
bool launcher_dump(const char *path);

// Pages (launcher_pages.cpp).
void launcher_paint_page();
void launcher_ach_icons_free();
// The game label of install.json ("Vellumoor" when none).
void launcher_game_label(char *out, size_t size);

// Commands (launcher_input.cpp).
int launcher_hit_at(int x, int y);
void launcher_click(int id, int x);
int launcher_drop_get(int list);
int launcher_drop_count(int list);
void launcher_drop_apply(int list, int entry);
int32_t *launcher_toggle_ptr(int index);
void launcher_set_volume_from_x(int x);
bool launcher_can_play(); // installed, built for this version, and nothing installing or updating
void launcher_play();
void launcher_save();
int launcher_ask(const char *title, const char *text, bool cancel);
void launcher_say(const char *text);
// An information or error box on the launcher window; without one, its first line as a status
// message. False when no box could be shown.
bool launcher_tell(uint32_t flags, const char *title, const char *text);
void launcher_list_saves();
bool launcher_unsaved();
// Keyboard and controller navigation; true when the event was used.
bool launcher_nav_key(int key, bool shift);
void launcher_nav_pad_button(int button);
void launcher_nav_pad_axis(int axis, int value);
void launcher_draw_focus();
// What Return does in the launcher's present state, in a word or two for the status line; null
// when it does nothing.
const char *launcher_enter_action();

// The shell (launcher.cpp).
void launcher_load_fonts();               // the nine fonts at the sizes for K
void launcher_handle(const SDL_Event &e); // dispatches one event
bool launcher_confirm_quit();
void launcher_quit_now();
void launcher_post(int offset, int code, void *data);
void launcher_start_install(const char *apk);
void launcher_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Title art (launcher_art.cpp).
void launcher_load_title_art();
void launcher_start_title_grab();

// Updates (launcher_update.cpp): where the online part plugs in its check and update.
void launcher_start_update_check();
void launcher_start_update();
