// The launcher's shell: its window, fonts and shared state, the event loop with the dispatch of
// every input and window event, the workers' private events, and the quit confirmation.
#include "launcher/launcher_internal.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "gfx/gfx.h"
#include "media/media.h"
#include "online/online.h"
#include "os/os.h"

// The single state shared by every launcher_* function.
launcher_state s_launcher;

namespace {

// Test hooks, read from the environment at start: a trace of what the launcher does, and a
// scripted virtual controller.
struct {
    // Opened from VMR_LAUNCHER_TRACE in rt_launcher_run; while it is null, launcher_trace writes
    // nothing.
    FILE *trace;
    SDL_Joystick *pad;       // the scripted virtual controller
    char script[1024];       // comma-separated steps: a button name, "axis=value" or "wait"
    const char *next;        // the next step
    uint64_t next_ms;        // when it runs
    int held_button;         // the button pressed by the last step, released before the next
    int held_axis;           // axis moved by the last step (+1), 0 none
    uint64_t last_motion_ns; // while an installation runs: when the last mouse motion was handled
    uint64_t worst_gap_ns;   // the longest time between two of them
    int paints;              // frames painted
    uint64_t worst_busy_ns;  // while an installation runs: the longest the loop took to handle and paint
    uint64_t worst_idle_ns;  // the same while nothing is installed, once the first frames (and the
                             // scripted controller's arrival) are over
    int steps_run;           // steps of the script taken
} s_test;

// Each scripted press is held for half of this (75 ms) and followed by a half-step gap before the
// next step is read.
constexpr uint64_t PAD_STEP_MS = 150;

// The pointers are nulled after freeing, so a later free_bitmaps, or a paint that checks them,
// sees nothing to use.
void free_bitmaps() {
    rt_image_free(s_launcher.title_src);
    rt_image_free(s_launcher.banner);
    s_launcher.title_src = s_launcher.banner = nullptr;
    launcher_ach_icons_free();
}

// density converts window coordinates to pixels for hit testing, and K multiplies every font size
// and launcher_px. Both fall back to 1 when SDL reports 0 or fails, since !(x > 0) also catches
// NaN. The fonts are reloaded at the new K, the banner bitmap is dropped, and a redraw is
// requested.
void on_scale() {
    launcher_state &L = s_launcher;
    L.density = SDL_GetWindowPixelDensity(L.win);
    if (!(L.density > 0)) L.density = 1;
    L.K = SDL_GetWindowDisplayScale(L.win);
    if (!(L.K > 0)) L.K = 1;
    launcher_load_fonts();
    rt_image_free(L.banner);
    L.banner = nullptr;
    L.need_redraw = true;
}

} // namespace

// Sizes are in points times K: at K 1.5 the body font is 22.5 and the big font is 60.
void launcher_load_fonts() {
    launcher_state &L = s_launcher;
    L.f_body = rt_font_get(0, 15 * L.K);
    L.f_small = rt_font_get(0, 13 * L.K);
    L.f_nav = rt_font_get(1, 16 * L.K);
    L.f_head = rt_font_get(1, 22 * L.K);
    L.f_card = rt_font_get(1, 16 * L.K);
    L.f_play = rt_font_get(2, 30 * L.K);
    L.f_btn = rt_font_get(1, 14 * L.K);
    L.f_big = rt_font_get(2, 40 * L.K);
    L.f_key = rt_font_get(1, 13 * L.K);
}

namespace {

// Does nothing when the game has no icon. The surface made from the bitmap is destroyed right
// after SDL_SetWindowIcon, and the bitmap is freed whether or not a surface could be made.
void set_window_icon() {
    rt_bitmap *icon = rt_game_icon();
    if (!icon) return;
    if (SDL_Surface *surface = rt_image_surface(icon)) {
        SDL_SetWindowIcon(s_launcher.win, surface);
        SDL_DestroySurface(surface);
    }
    rt_image_free(icon);
}

// Runs on the install worker. The text is duplicated because the event is read later on the main
// thread; private_event frees the copy.
void install_progress(int pct, const char *text) {
    launcher_post(EV_INSTALL_PROGRESS, pct, SDL_strdup(text));
}

// Owns the path copied by launcher_start_install and frees it once rt_install returns. The status
// reaches the main thread as EV_INSTALL_DONE.
int install_thread(void *data) {
    char *path = (char *)data;
    int status = rt_install(path, false);
    SDL_free(path);
    launcher_post(EV_INSTALL_DONE, status, nullptr);
    return 0;
}

// On failure, the error is stored in the settings so the next start can show it (see
// rt_launcher_run) and is shown in a box. On success, the stored error is cleared, the old icon
// file is removed and extracted again, and then the window icon and title grab are refreshed when
// the game is installed.
void install_finished(int status) {
    launcher_state &L = s_launcher;
    L.installing = 0;
    launcher_trace("install-finished %d longest-busy-ms %.1f longest-motion-gap-ms %.1f idle-longest-busy-ms %.1f",
                   status, (double)s_test.worst_busy_ns / 1e6, (double)s_test.worst_gap_ns / 1e6,
                   (double)s_test.worst_idle_ns / 1e6);
    if (status != 0) {
        rt_settings_set_string("launcher", "last_error", rt_install_last_error());
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Installation failed", rt_install_last_error(), L.win);
        return;
    }
    rt_settings_set_string("launcher", "last_error", nullptr);
    char icon[OS_PATH_MAX];
    os_remove(rt_game_path(icon, RT_GAME_ICON));
    rt_game_icon_extract();
    if (rt_game_installed()) set_window_icon();
    if (rt_game_installed() && !rt_game_needs_rebuild()) launcher_start_title_grab();
}

// The event type minus ev_base gives the offset that launcher_post was given. Every private event
// ends with a redraw.
void private_event(const SDL_UserEvent &e) {
    launcher_state &L = s_launcher;
    switch (e.type - L.ev_base) {
    case EV_INSTALL_PROGRESS:
        L.install_pct = e.code;
        snprintf(L.install_msg, sizeof L.install_msg, "%s", e.data1 ? (const char *)e.data1 : "");
        launcher_trace("progress %d %s", L.install_pct, L.install_msg);
        SDL_free(e.data1);
        break;
    case EV_INSTALL_DONE:
        install_finished(e.code);
        break;
    case EV_TITLE_DONE:
        launcher_trace("title-art %d", e.code);
        launcher_load_title_art();
        break;
    case EV_CHECK_DONE:
        // The worker's update result replaces L.upd whole; without data1, the previous result
        // stays.
        if (e.data1) memcpy(&L.upd, e.data1, sizeof L.upd);
        free(e.data1);
        L.checking = 0;
        // The worker has reported: it is only returning, so the wait is short.
        launcher_trace("update status %d %s worker %s", L.upd.status, L.upd.latest,
                       rt_update_check_join() ? "joined" : "not joined");
        break;
    case EV_UPDATE_PROGRESS:
        L.update_pct = e.code;
        break;
    case EV_UPDATE_DONE:
        L.updating = 0;
        // The window behind the box no longer says the page is being opened.
        launcher_paint();
        // The hand-over succeeds with a message of its own (where to get the new version): shown
        // as information, not under "Update failed".
        if (e.code != 0)
            launcher_tell(SDL_MESSAGEBOX_ERROR, "Update failed", L.update_err);
        else if (L.update_err[0])
            launcher_tell(SDL_MESSAGEBOX_INFORMATION, "Update", L.update_err);
        break;
    case EV_FILE_CHOSEN:
        // A file chosen while an install is already running is dropped; its path copy is still
        // freed.
        if (!L.installing) launcher_start_install((const char *)e.data1);
        SDL_free(e.data1);
        break;
    case EV_NO_DIALOG: {
        // SDL's reason names its own settings, which mean nothing to a player: it goes to the log.
        rt_log("launcher: no file dialog: %s", e.data1 ? (const char *)e.data1 : "no backend");
        SDL_free(e.data1);
        char text[1024];
        snprintf(text, sizeof text,
                 "This system has no file dialog. Install zenity or the desktop portal, xdg-desktop-portal "
                 "(on Debian or Ubuntu: sudo apt install zenity), then try again.\n\nOr drop your APK on this "
                 "window, or install it from a terminal:\n\n%s --install /path/to/vellumoor.apk",
                 os_exe_path());
        launcher_trace("no-dialog");
        launcher_tell(SDL_MESSAGEBOX_INFORMATION, "Choose APK", text);
        break;
    }
    default:
        break;
    }
    L.need_redraw = true;
}

// cursor_hand starts at -1, so the first call always sets a cursor. Both cursors are created once
// and kept.
void set_cursor() {
    launcher_state &L = s_launcher;
    const int want = L.hover != 0;
    if (want == L.cursor_hand) return;
    if (!L.hand) L.hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_POINTER);
    if (!L.arrow) L.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_DEFAULT);
    SDL_SetCursor(want ? L.hand : L.arrow);
    L.cursor_hand = want;
}

// -1 means no binding is being captured; key, pad and mouse handlers test for capturing >= 0.
void cancel_capture() { s_launcher.capturing = -1; }

// Does nothing unless the field has focus, so SDL_StopTextInput runs once per edit.
void end_edit() {
    if (!s_launcher.edit_focus) return;
    s_launcher.edit_focus = false;
    SDL_StopTextInput(s_launcher.win);
}

// Appends to the client ID field up to its size minus one byte. skip_space drops newlines,
// carriage returns and spaces, which the paste path uses. Then a cut UTF-8 tail is removed. For
// example, with one byte of room, pasting "é" (C3 A9) copies only C3; the lead byte needs 2 bytes
// but only 1 follows the lead, so n drops back before it. The final memset zeroes everything after
// n, which keeps the terminator and clears the dropped bytes.
void append_field(const char *text, bool skip_space) {
    char *field = s_launcher.opt.discord_client_id;
    size_t n = strlen(field);
    for (const char *p = text; *p && n < sizeof s_launcher.opt.discord_client_id - 1; p++) {
        if (skip_space && (*p == '\n' || *p == '\r' || *p == ' ')) continue;
        field[n++] = *p;
    }
    // A UTF-8 sequence cut by the limit is dropped whole.
    size_t start = n;
    // Steps back over trailing continuation bytes (10xxxxxx) to find where the last sequence
    // begins.
    while (start > 0 && ((unsigned char)field[start - 1] & 0xC0) == 0x80)
        start--;
    if (start > 0 && (unsigned char)field[start - 1] >= 0xC0) {
        unsigned char lead = (unsigned char)field[start - 1];
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (n - (start - 1) < need) n = start - 1;
    }
    memset(field + n, 0, sizeof s_launcher.opt.discord_client_id - n);
}

// Modes take the key in order: capturing a binding, an open dropdown, the text field,
// launcher_nav_key, and only then the global shortcuts. Each mode consumes the key whether or not
// it used it.
void key_down(const SDL_KeyboardEvent &k) {
    launcher_state &L = s_launcher;
    const bool ctrl = k.mod & SDL_KMOD_CTRL, alt = k.mod & SDL_KMOD_ALT, shift = k.mod & SDL_KMOD_SHIFT;
    L.pad_last = false;
    if (L.capturing >= 0) {
        // Shift+Escape falls through to the binding branch, so Escape itself can be bound to a
        // keyboard column.
        if (k.key == SDLK_ESCAPE && !shift) {
            cancel_capture();
        } else if (L.capture_col == 2) {
            return; // a controller binding waits for a button
        } else {
            const char *name = SDL_GetKeyName(k.key);
            if (!name || !*name) return;
            // Column 0 is the first keyboard binding and column 1 the second; column 2, the
            // controller, was handled above.
            char *slot = L.capture_col == 0 ? L.opt.key[L.capturing] : L.opt.key2[L.capturing];
            memset(slot, 0, RT_BINDING_SIZE);
            snprintf(slot, RT_BINDING_SIZE, "%s", name);
            cancel_capture();
        }
        L.need_redraw = true;
        return;
    }
    if (L.drop_open >= 0) {
        if (k.key == SDLK_RETURN || k.key == SDLK_KP_ENTER || k.key == SDLK_ESCAPE) {
            L.drop_open = -1;
        } else if (k.key == SDLK_DOWN || k.key == SDLK_UP) {
            // Up and Down move the open dropdown's selection by one entry; a move past either end
            // is ignored.
            int entry = launcher_drop_get(L.drop_open) + (k.key == SDLK_DOWN ? 1 : -1);
            if (entry >= 0 && entry < launcher_drop_count(L.drop_open))
                launcher_drop_apply(L.drop_open, entry);
        }
        L.need_redraw = true;
        return;
    }
    if (L.edit_focus) {
        char *field = L.opt.discord_client_id;
        // Removes the trailing continuation bytes and then their lead byte, so one whole UTF-8
        // character goes per press.
        if (k.key == SDLK_BACKSPACE) {
            size_t n = strlen(field);
            while (n > 0 && ((unsigned char)field[n - 1] & 0xC0) == 0x80)
                field[--n] = 0;
            if (n > 0) field[--n] = 0;
        } else if (k.key == SDLK_TAB || k.key == SDLK_RETURN || k.key == SDLK_KP_ENTER ||
                   k.key == SDLK_ESCAPE) {
            end_edit();
        } else if (k.key == SDLK_V && ctrl) {
            if (char *clip = SDL_GetClipboardText()) {
                append_field(clip, true);
                SDL_free(clip);
            }
        }
        L.need_redraw = true;
        return;
    }
    if (launcher_nav_key(k.key, shift)) return;
    if (k.key == SDLK_S && ctrl) {
        launcher_save();
        launcher_say("Settings saved");
    } else if (k.key == SDLK_ESCAPE) {
        if (launcher_confirm_quit()) launcher_quit_now();
    } else if ((k.key == SDLK_RETURN || k.key == SDLK_KP_ENTER) && !alt) {
        launcher_play();
    } else if (k.key == SDLK_DOWN || k.key == SDLK_UP) {
        // Up adds LAUNCHER_PAGES - 1, which is one step back modulo the page count, so page 0
        // wraps to the last page. Arriving on page 5 reloads its save list.
        L.page = (L.page + (k.key == SDLK_DOWN ? 1 : LAUNCHER_PAGES - 1)) % LAUNCHER_PAGES;
        if (L.page == 5) launcher_list_saves();
        L.need_redraw = true;
    }
}

bool is_playstation(SDL_JoystickID id) {
    const SDL_GamepadType type = SDL_GetGamepadTypeForID(id);
    return type == SDL_GAMEPAD_TYPE_PS3 || type == SDL_GAMEPAD_TYPE_PS4 || type == SDL_GAMEPAD_TYPE_PS5;
}

// pad_ps follows the pad that last pressed a button. pad_last marks the controller as the last
// input, and the first press after mouse or keyboard input forces a redraw.
void pad_button(const SDL_GamepadButtonEvent &b) {
    launcher_state &L = s_launcher;
    const bool ps = is_playstation(b.which);
    if (ps != L.pad_ps) {
        L.pad_ps = ps;
        L.need_redraw = true;
    }
    if (!L.pad_last) L.need_redraw = true;
    L.pad_last = true;
    // A capture in the controller column binds the button's SDL name, or an empty binding when SDL
    // has none.
    if (L.capturing >= 0 && L.capture_col == 2) {
        const char *name = SDL_GetGamepadStringForButton((SDL_GamepadButton)b.button);
        char *slot = L.opt.pad[L.capturing];
        memset(slot, 0, RT_BINDING_SIZE);
        snprintf(slot, RT_BINDING_SIZE, "%s", name ? name : "");
        cancel_capture();
        L.need_redraw = true;
        return;
    }
    launcher_nav_pad_button(b.button);
}

// Window coordinates are scaled by density so they match the pixel coordinates of launcher_hit_at.
// Any click hides the controller focus.
void mouse_button_down(const SDL_MouseButtonEvent &m) {
    launcher_state &L = s_launcher;
    const int x = (int)(m.x * L.density), y = (int)(m.y * L.density);
    const int id = launcher_hit_at(x, y);
    L.pad_last = false;
    L.focus_shown = false;
    if (m.button == SDL_BUTTON_RIGHT) {
        // Ids 140 to 169 are the binding cells, three per row: id 148 gives row 2 and column 2,
        // the controller binding. A right click clears that binding and ends any capture.
        if (id >= 140 && id <= 169) {
            const int row = (id - 140) / 3, col = (id - 140) % 3;
            char *slot = col == 0 ? L.opt.key[row] : col == 1 ? L.opt.key2[row] : L.opt.pad[row];
            memset(slot, 0, RT_BINDING_SIZE);
            cancel_capture();
            L.need_redraw = true;
        }
        return;
    }
    if (m.button != SDL_BUTTON_LEFT) return;
    // A left click anywhere but a binding cell abandons a running capture.
    if (L.capturing >= 0 && !(id >= 140 && id <= 169)) {
        cancel_capture();
        L.need_redraw = true;
    }
    // A double click on one of ids 210 to 225 on page 5 acts at once as a click on that id
    // followed by a click on id 300.
    if (m.clicks >= 2 && id >= 210 && id <= 225 && L.page == 5) {
        launcher_click(id, x);
        launcher_click(300, x);
        return;
    }
    // Id 120 acts on the press instead of the release, but only while no dropdown is open.
    if (id == 120 && L.drop_open < 0) {
        launcher_click(id, x);
        return;
    }
    // The click itself fires on release, and only if the release lands on this same id.
    L.pressed = id;
    L.need_redraw = true;
}

// Ending a slider drag never counts as a click. Releasing over nothing while a dropdown is open
// sends id 499.
void mouse_button_up(const SDL_MouseButtonEvent &m) {
    launcher_state &L = s_launcher;
    if (m.button != SDL_BUTTON_LEFT) return;
    const int x = (int)(m.x * L.density), y = (int)(m.y * L.density);
    if (L.slider_drag) {
        L.slider_drag = false;
        L.need_redraw = true;
        return;
    }
    const int id = launcher_hit_at(x, y), was = L.pressed;
    L.pressed = 0;
    if (id != 0 && id == was)
        launcher_click(id, x);
    else if (id == 0 && L.drop_open >= 0)
        launcher_click(499, x);
    L.need_redraw = true;
}

} // namespace

void launcher_handle(const SDL_Event &e) {
    launcher_state &L = s_launcher;
    // Measured before any dispatch: the gap between handled motions during an install shows how
    // responsive the loop stays.
    if (L.installing && e.type == SDL_EVENT_MOUSE_MOTION) {
        const uint64_t now = SDL_GetTicksNS();
        if (s_test.last_motion_ns && now - s_test.last_motion_ns > s_test.worst_gap_ns)
            s_test.worst_gap_ns = now - s_test.last_motion_ns;
        s_test.last_motion_ns = now;
    }
    // Private events occupy EV_COUNT types starting at ev_base, as registered in rt_launcher_run.
    if (e.type >= L.ev_base && e.type < L.ev_base + EV_COUNT) {
        private_event(e.user);
        return;
    }
    switch (e.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        if (launcher_confirm_quit()) launcher_quit_now();
        break;
    case SDL_EVENT_WINDOW_EXPOSED:
        L.need_redraw = true;
        break;
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED:
        on_scale();
        break;
    case SDL_EVENT_WINDOW_MOUSE_LEAVE:
        if (L.hover && !L.slider_drag) {
            L.hover = 0;
            L.need_redraw = true;
        }
        break;
    case SDL_EVENT_MOUSE_MOTION: {
        const int x = (int)(e.motion.x * L.density), y = (int)(e.motion.y * L.density);
        // While the slider is dragged, motion only sets the volume and leaves hover and focus
        // alone.
        if (L.slider_drag) {
            launcher_set_volume_from_x(x);
            break;
        }
        int id = launcher_hit_at(x, y);
        // Id 499 is not treated as a hover target.
        if (id == 499) id = 0;
        if (id != L.hover) {
            L.hover = id;
            L.need_redraw = true;
        }
        // Moving the mouse hides the controller focus; a redraw is needed only if it was showing.
        if (L.pad_last || L.focus_shown) L.need_redraw = true;
        L.pad_last = false;
        L.focus_shown = false;
        set_cursor();
        break;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        mouse_button_down(e.button);
        break;
    case SDL_EVENT_MOUSE_BUTTON_UP:
        mouse_button_up(e.button);
        break;
    case SDL_EVENT_MOUSE_WHEEL: {
        // One row per wheel event whatever its amount: up gives -1, down gives +1. Page 5 scrolls
        // saves and page 6 scrolls achievements; no range is enforced here.
        const int step = e.wheel.y > 0 ? -1 : e.wheel.y < 0 ? 1 : 0;
        if (L.page == 5) L.saves_scroll += step;
        if (L.page == 6) L.ach_scroll += step;
        L.need_redraw = true;
        break;
    }
    case SDL_EVENT_KEY_DOWN:
        key_down(e.key);
        break;
    case SDL_EVENT_TEXT_INPUT:
        // Typed text reaches the field only while it has focus; other text input is ignored.
        if (L.edit_focus && e.text.text) {
            append_field(e.text.text, false);
            L.need_redraw = true;
        }
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        pad_button(e.gbutton);
        break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        launcher_nav_pad_axis(e.gaxis.axis, e.gaxis.value);
        break;
    case SDL_EVENT_GAMEPAD_ADDED:
        // Opens each controller as it arrives; pad_ps takes the newest one's type even before it
        // is used.
        if (SDL_OpenGamepad(e.gdevice.which)) {
            L.pad_ps = is_playstation(e.gdevice.which);
            launcher_trace("pad-added %s", L.pad_ps ? "playstation" : "other");
        }
        L.need_redraw = true;
        break;
    case SDL_EVENT_DROP_FILE:
        // A dropped file starts an install unless one is running; otherwise the drop is ignored.
        if (!L.installing && e.drop.data) launcher_start_install(e.drop.data);
        break;
    default:
        break;
    }
}

namespace {

// ---- the scripted test controller ----

// Writes the last painted frame to VMR_LAUNCHER_DUMP once per paint.
void dump_frame() {
    // Called twice per loop turn, but dumped_for keeps it to one file write per painted frame.
    // Without the variable it does nothing.
    static int dumped_for = -1;
    const char *path = getenv("VMR_LAUNCHER_DUMP");
    if (!path || s_test.paints == dumped_for) return;
    dumped_for = s_test.paints;
    launcher_dump(path);
}

// A "ps:" prefix is stripped and makes the virtual pad report PlayStation IDs, so is_playstation
// sees a PlayStation type. The script is cut to 1023 bytes. The first step waits 600 ms.
void test_pad_attach(const char *script) {
    const bool ps = !strncmp(script, "ps:", 3);
    snprintf(s_test.script, sizeof s_test.script, "%s", ps ? script + 3 : script);
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Vellumoor Recomp test controller";
    if (ps) {
        desc.vendor_id = 0x054C; // a DualSense
        desc.product_id = 0x0CE6;
    }
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    s_test.pad = id ? SDL_OpenJoystick(id) : nullptr;
    s_test.next = s_test.script;
    s_test.next_ms = SDL_GetTicks() + 600; // the window shows first
    s_test.held_button = -1;
}

// Alternates a release phase and a read phase, each half a step. For example, "a,a" presses a at
// t, releases at t+75, presses again at t+150 and releases at t+225; at t+300 the script is empty
// and next becomes null, which ends the loop's short waits. A "wait" step, or a name SDL does not
// know, holds nothing, so it lasts only 75 ms but still counts in steps_run.
void test_pad_step() {
    if (!s_test.pad || SDL_GetTicks() < s_test.next_ms) return;
    // A press lasts half a step, so that the same button twice is pressed twice.
    if (s_test.held_button >= 0 || s_test.held_axis) {
        if (s_test.held_button >= 0) SDL_SetJoystickVirtualButton(s_test.pad, s_test.held_button, false);
        if (s_test.held_axis) SDL_SetJoystickVirtualAxis(s_test.pad, s_test.held_axis - 1, 0);
        s_test.held_button = -1;
        s_test.held_axis = 0;
        s_test.next_ms = SDL_GetTicks() + PAD_STEP_MS / 2;
        return;
    }
    s_test.next_ms = SDL_GetTicks() + PAD_STEP_MS / 2;
    if (!s_test.next || !*s_test.next) {
        s_test.next = nullptr;
        return;
    }
    char step[64];
    // A step runs to the next comma and is cut to 63 bytes. The pointer then skips the step and
    // one comma, if there is one.
    size_t n = strcspn(s_test.next, ",");
    snprintf(step, sizeof step, "%.*s", (int)(n < sizeof step ? n : sizeof step - 1), s_test.next);
    s_test.next += n + (s_test.next[n] == ',');
    s_test.steps_run++;
    if (char *eq = strchr(step, '=')) {
        *eq = 0;
        const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(step);
        if (axis != SDL_GAMEPAD_AXIS_INVALID) {
            // The value goes through atoi and is cast to Sint16. The axis is held as axis + 1 so
            // that 0 can mean none.
            SDL_SetJoystickVirtualAxis(s_test.pad, axis, (Sint16)atoi(eq + 1));
            s_test.held_axis = axis + 1;
        }
    } else if (strcmp(step, "wait") != 0) {
        const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(step);
        if (button != SDL_GAMEPAD_BUTTON_INVALID) {
            SDL_SetJoystickVirtualButton(s_test.pad, button, true);
            s_test.held_button = button;
        }
    }
}

} // namespace

// Rounds half away from zero: 10 points at K 1.25 is 12.5, which gives 13 pixels.
int launcher_px(float points) { return (int)lroundf(points * s_launcher.K); }

// Each line starts with SDL's millisecond ticks and is flushed at once, so the trace is complete
// even if the process is stopped.
void launcher_trace(const char *format, ...) {
    if (!s_test.trace) return;
    va_list args;
    va_start(args, format);
    fprintf(s_test.trace, "%llu ", (unsigned long long)SDL_GetTicks());
    vfprintf(s_test.trace, format, args);
    fputc('\n', s_test.trace);
    fflush(s_test.trace);
    va_end(args);
}

// Usable from any thread. If the event cannot be pushed, data is freed with SDL_free, so callers
// pass SDL-allocated data or null.
void launcher_post(int offset, int code, void *data) {
    SDL_Event e;
    SDL_zero(e);
    e.type = s_launcher.ev_base + (uint32_t)offset;
    e.user.code = code;
    e.user.data1 = data;
    if (!SDL_PushEvent(&e)) SDL_free(data);
}

// grab_cancel tells a running title grab to stop; the loop ends at its next check of running.
void launcher_quit_now() {
    s_launcher.grab_cancel = 1;
    s_launcher.running = false;
}

// Cancels any title grab, clears the last error and the timing measures, and shows page 0. The
// worker gets its own copy of the path. Completion arrives only as EV_INSTALL_DONE; if the thread
// cannot be created, SDL's error becomes the install error and installing is cleared.
void launcher_start_install(const char *apk) {
    launcher_state &L = s_launcher;
    L.grab_cancel = 1;
    L.installing = 1;
    rt_install_set_last_error("");
    L.install_pct = 0;
    snprintf(L.install_msg, sizeof L.install_msg, "Starting…");
    L.page = 0;
    L.need_redraw = true;
    s_test.last_motion_ns = s_test.worst_gap_ns = s_test.worst_busy_ns = 0;
    launcher_trace("install-start %s", apk);
    SDL_Thread *t = SDL_CreateThread(install_thread, "install", SDL_strdup(apk));
    if (t) {
        SDL_DetachThread(t);
    } else {
        L.installing = 0;
        rt_install_set_last_error(SDL_GetError());
    }
}

// An update never allows quitting. During an install, only an answer of 1 quits. With unsaved
// settings, 1 saves and quits, -1 stays, and any other answer quits without saving.
bool launcher_confirm_quit() {
    launcher_state &L = s_launcher;
    if (L.updating) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Vellumoor Recomp",
                                 "An update is being installed. Please wait until it finishes.", L.win);
        return false;
    }
    if (L.installing)
        return launcher_ask("Vellumoor Recomp", "The game is still being installed. Quit anyway?", false) ==
               1;
    if (!launcher_unsaved()) return true;
    const int answer = launcher_ask("Vellumoor Recomp", "Save your changes to the settings?", true);
    if (answer == 1) launcher_save();
    return answer != -1;
}

// Returns 1 when the player asked to play and 0 otherwise, including when SDL or the window fails
// to start.
int rt_launcher_run() {
    launcher_state &L = s_launcher;
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_EVENTS)) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 0;
    }
    if (const char *path = getenv("VMR_LAUNCHER_TRACE")) s_test.trace = fopen(path, "w");
    // Every private event type is ev_base plus an offset below EV_COUNT.
    L.ev_base = SDL_RegisterEvents(EV_COUNT);
    L.opt_saved = rt_settings_load();
    L.opt = L.opt_saved;
    L.K = L.density = 1;
    // -1 marks each of these as none: no capture, no open dropdown, no selected save and no icon
    // size yet.
    L.capturing = L.drop_open = L.saves_sel = L.ach_icon_px = -1;
    L.cursor_hand = -1;

    // The window is sized by the primary display's content scale: at 1.5, 980 by 770 becomes 1470
    // by 1155. It stays hidden until the setup below is done.
    float scale = SDL_GetDisplayContentScale(SDL_GetPrimaryDisplay());
    if (!(scale > 0)) scale = 1;
    L.win = SDL_CreateWindow("Vellumoor", (int)lroundf(980 * scale), (int)lroundf(770 * scale),
                             SDL_WINDOW_HIDDEN | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (!L.win) {
        fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        SDL_Quit();
        return 0;
    }
    // The frame is made on the processor: the software renderer only copies it to the window,
    // without the start-up and upload costs of a GPU context (the window's framebuffer too is
    // the system's own, not a GPU texture).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    L.ren = SDL_CreateRenderer(L.win, SDL_SOFTWARE_RENDERER);
    // Falls back to any renderer SDL offers if the software one cannot be made.
    if (!L.ren) L.ren = SDL_CreateRenderer(L.win, nullptr);
    // Run once here so density, K and the fonts are known before the first paint.
    on_scale();
    SDL_SetWindowPosition(L.win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);

    rt_game_finish_install();
    rt_install_on_progress(install_progress);
    // When the game is not installed, a failure message stored by install_finished is shown again
    // as the current install error.
    if (!rt_game_installed()) {
        char stored[400];
        rt_settings_get_string("launcher", "last_error", "", stored, sizeof stored);
        if (stored[0]) {
            char text[512];
            snprintf(text, sizeof text, "The last install failed: %s", stored);
            rt_install_set_last_error(text);
        }
    } else {
        set_window_icon();
    }
    launcher_load_title_art();
    // Grabs title art only if none could be loaded and the installed game needs no rebuild.
    if (!L.title_src && rt_game_installed() && !rt_game_needs_rebuild()) launcher_start_title_grab();
    rt_update_cleanup();
    launcher_start_update_check();
    launcher_list_saves();
    if (const char *script = getenv("VMR_LAUNCHER_PAD")) test_pad_attach(script);

    SDL_ShowWindow(L.win);
    L.running = L.need_redraw = true;
    launcher_trace("start");
    while (L.running) {
        // Paints before waiting, so a change made outside event handling shows without waiting for
        // an event.
        if (L.need_redraw) { // the first frame, and any change made outside the event handling
            L.need_redraw = false;
            launcher_paint();
            s_test.paints++;
            dump_frame();
        }
        // While a flash message shows, the loop wakes every 250 ms to notice when it expires.
        // While a script runs, the wait is exactly the time to its next step, or 0 if the step is
        // due.
        const bool flashing = L.flash[0] != 0;
        int wait = flashing ? 250 : 1000;
        if (s_test.pad && s_test.next) {
            const uint64_t now = SDL_GetTicks();
            wait = s_test.next_ms > now ? (int)(s_test.next_ms - now) : 0;
        }
        SDL_Event e;
        const bool woke = SDL_WaitEventTimeout(&e, wait);
        const uint64_t busy_from = SDL_GetTicksNS();
        // Taken before handling, so the turn in which an install finishes still counts as busy.
        const bool timed = L.installing;
        if (woke) {
            launcher_handle(e);
            // Drains every queued event before painting once, unless one of them ends the loop.
            while (L.running && SDL_PollEvent(&e))
                launcher_handle(e);
        }
        test_pad_step();
        if (L.flash[0] && SDL_GetTicks() >= L.flash_until) {
            L.flash[0] = 0;
            L.need_redraw = true;
        }
        if (L.running && L.need_redraw) {
            L.need_redraw = false;
            launcher_paint();
            s_test.paints++;
        }
        const uint64_t busy = SDL_GetTicksNS() - busy_from;
        uint64_t &worst = timed ? s_test.worst_busy_ns : s_test.worst_idle_ns;
        // The first paint, and everything before the scripted pad's first step, are left out of
        // the worst times.
        if (busy > worst && s_test.paints > 1 && (!s_test.pad || s_test.steps_run > 0)) worst = busy;
        dump_frame(); // after the measure: writing the picture is the test's cost, not the loop's
    }
    // A running capture has been told to stop: its worker kills the child within a few
    // milliseconds, which must happen before this process ends (or it would outlive it, and
    // play an old build beside the new game process).
    for (int i = 0; i < 400 && L.grabbing; i++)
        SDL_Delay(5);
    launcher_trace("exit %d", L.play_requested ? 1 : 0);
    // The progress callback is removed before the launcher's state is torn down.
    rt_install_on_progress(nullptr);
    rt_update_check_release();
    if (s_test.pad) SDL_CloseJoystick(s_test.pad);
    free_bitmaps();
    // The backbuffer and its size are reset together.
    free(L.bb);
    L.bb = nullptr;
    L.bb_w = L.bb_h = 0;
    SDL_DestroyTexture(L.tex);
    SDL_DestroyRenderer(L.ren);
    SDL_DestroyWindow(L.win);
    L.tex = nullptr;
    L.ren = nullptr;
    L.win = nullptr;
    SDL_Quit();
    if (s_test.trace) fclose(s_test.trace);
    s_test.trace = nullptr;
    // The caller learns from this result whether to start the game.
    return L.play_requested ? 1 : 0;
}
