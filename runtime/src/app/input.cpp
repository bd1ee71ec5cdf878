// Keyboard, mouse and gamepads turned into what a phone gives the game: Android key codes with
// held-key counting, the mouse as one finger, a gamepad's stick as D-pad keys or as a finger
// panning the world map, plus the ten bindable actions and the achievements menu's controls.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "app/app_internal.h"
#include "core/core.h"
#include "extras/extras.h"
#include "store/store.h"

namespace {

// What each action does in the game: an Android key code held with it, or 0.
constexpr int32_t ACTION_CODE[RT_ACTION_COUNT] = {21, 22, 23, 4, 0, 0, 0, 0, 0, 102};
// Action indexes, in the order of ACTION_CODE and of the settings' key, key2 and pad arrays read
// in rt_input_init. With ACTION_CODE, left holds 21, right 22, tap 23, back 4 and restart 102. The
// five in between hold no key and act only on a press, in action().
enum {
    A_LEFT,
    A_RIGHT,
    A_TAP,
    A_BACK,
    A_ZOOM,
    A_ACHIEVEMENTS,
    A_FULLSCREEN,
    A_SCREENSHOT,
    A_TIMER,
    A_RESTART
};

// SDL gamepad buttons 0..14 to Android key codes (0: none).
constexpr int32_t BUTTON_CODE[15] = {96, 97, 99, 100, 0, 0, 108, 106, 107, 102, 103, 19, 20, 21, 22};

// Finger ids kept apart so the mouse, the zoom tap, the map pan and the summary tap can be down at
// the same time without one finger's up ending another.
constexpr int32_t POINTER_MOUSE = 0, POINTER_ZOOM = 13, POINTER_PAN = 14, POINTER_SUMMARY = 15;
// Hysteresis on the SDL axis range (-32768..32767): a stick direction turns on at 16001 and off
// only at 7999 or below. Between the two it keeps its state, so a stick resting near one threshold
// does not chatter down and up.
constexpr int16_t STICK_ON = 16001, STICK_OFF = 7999;
// Lies outside the gamepad button numbers, so a button's release in menu_end_hold never ends a
// hold started by the stick.
constexpr int MENU_STICK = 1000; // hold source of the left stick in the menu
// Commands for rt_features_menu_input. MENU_CLOSE is 0, which is why menu_cmd uses -1 for "none".
enum { MENU_CLOSE, MENU_UP, MENU_DOWN, MENU_PAGE_UP, MENU_PAGE_DOWN };

// One pad's left stick as D-pad keys, remembered so the key it holds can be released when the
// direction changes.
struct stick {
    SDL_JoystickID id; // 0: free
    int h, v;          // -1, 0 or 1
};

// All input state. rt_input_init resets it to zero and then sets the fields whose "none" is not
// zero.
struct {
    rt_input_sink sink;
    SDL_Keycode key[RT_ACTION_COUNT], key2[RT_ACTION_COUNT];
    int pad[RT_ACTION_COUNT]; // SDL gamepad button, -1: none
    bool hide_cursor;
    // How many sources hold each Android key code. The game sees a down only on 0 to 1 and an up
    // only on 1 to 0. For example, the keyboard's left key and a pad's D-pad left together give
    // one down, and the up comes once both are released.
    int32_t held[256];
    int mode;
    // Joystick id of the pad used last, 0 for none. It is reported with rt_features_set_pad after
    // each event and drives map_pan.
    SDL_JoystickID active;
    stick sticks[8];
    bool pointer_held;
    // Iterations left before the synthetic zoom or summary finger is lifted, 0 when none is down.
    // While a count is non-zero, a new tap of that kind is ignored.
    int zoom_release, summary_release;
    float zoom_x, zoom_y, summary_x, summary_y;
    bool pan;
    float pan_x, pan_y;
    int menu_cmd, menu_source; // held menu command (-1: none) and what holds it
    uint64_t menu_next_ms;
    // The left stick's direction while the menu is open: -1, 0 or 1.
    int menu_stick;
    // Whether the menu was open at the previous iteration, to catch the iteration on which it
    // opens.
    bool menu_was_open;
    uint64_t event_ns;                         // timestamp of the event being handled, 0 between events
    uint32_t latency_us[RT_INPUT_LATENCY_MAX]; // from an event's timestamp to the game's call
    int latency_count;
} s_in;

// Every key and pointer call the game gets goes through here; those an event caused are timed.
void note_latency() {
    // Calls made outside an event (finger releases, the pan) are not timed, and once the buffer is
    // full nothing more is recorded.
    if (!s_in.event_ns || s_in.latency_count >= RT_INPUT_LATENCY_MAX) return;
    // Both values come from SDL's nanosecond clock. An event at 5,000,000 ns handled at 5,750,000
    // ns records 750 µs; a clock reading earlier than the timestamp records 0.
    const uint64_t now = SDL_GetTicksNS();
    s_in.latency_us[s_in.latency_count++] =
        (uint32_t)(now > s_in.event_ns ? (now - s_in.event_ns) / 1000 : 0);
}

void send_key(int32_t code, int down) {
    note_latency();
    s_in.sink.key(code, down);
}

void send_pointer(int kind, int32_t id, float x, float y) {
    note_latency();
    s_in.sink.pointer(kind, id, x, y);
}

// Codes outside 1..255 are dropped, so BUTTON_CODE's 0 entries do nothing. An up with no held
// count, such as one for a key that was pressed before rt_input_release_all, is ignored.
void game_key(int32_t code, bool down) {
    if (code < 1 || code > 255) return;
    if (down) {
        if (s_in.held[code]++ == 0) send_key(code, 1);
    } else if (s_in.held[code] >= 1 && --s_in.held[code] == 0) {
        send_key(code, 0);
    }
}

// Only after a level is complete, and only when no summary tap is pending. The point is 3% of the
// width at half the height: at 1280x720 it is (38.4, 360). rt_input_iteration lifts the finger on
// its third call.
void summary_tap(const rt_input_view &v) {
    if (!rt_features_level_complete() || s_in.summary_release) return;
    s_in.summary_x = 0.03f * (float)v.game_w;
    s_in.summary_y = 0.5f * (float)v.game_h;
    send_pointer(RT_POINTER_DOWN, POINTER_SUMMARY, s_in.summary_x, s_in.summary_y);
    s_in.summary_release = 3;
}

// Only on a screen whose name contains "Level Select". The point sits one unit (80 px at a height
// of 720, scaled by height) in from the bottom-right corner: 1280x720 gives (1200, 640), and
// 1920x1080 gives unit 120 and (1800, 960).
void zoom_tap(const rt_input_view &v) {
    const char *level = rt_features_level_name();
    if (!level || !strstr(level, "Level Select") || s_in.zoom_release) return;
    const float unit = 80.0f * (float)v.game_h / 720.0f;
    s_in.zoom_x = (float)v.game_w - unit;
    s_in.zoom_y = (float)v.game_h - unit;
    send_pointer(RT_POINTER_DOWN, POINTER_ZOOM, s_in.zoom_x, s_in.zoom_y);
    s_in.zoom_release = 3;
}

// A level is being played: a named level that is not one of the menu screens.
bool in_level() {
    // A null or empty name, or one starting "ui", counts as not in a level.
    const char *level = rt_features_level_name();
    return level && level[0] && strncmp(level, "ui", 2) != 0;
}

// Actions with a key code pass both down and up through the held counts; a tap's press also tries
// the summary tap. The other actions act on the press only.
void action(int index, bool down, const rt_input_view &v) {
    if (ACTION_CODE[index]) {
        game_key(ACTION_CODE[index], down);
        if (index == A_TAP && down) summary_tap(v);
        return;
    }
    if (!down) return;
    switch (index) {
    case A_ZOOM:
        zoom_tap(v);
        break;
    case A_ACHIEVEMENTS:
        if (in_level())
            rt_features_toast("Open Achievements from the menus, not during a level");
        else
            rt_features_achievements_open();
        break;
    case A_FULLSCREEN:
        s_in.sink.fullscreen();
        break;
    case A_SCREENSHOT:
        s_in.sink.screenshot();
        break;
    case A_TIMER:
        rt_features_toggle_timer();
        break;
    default:
        break;
    }
}

// Event coordinates times density give window pixels. x loses the picture's left offset, and both
// axes are scaled by game_w/view_w. For example, with density 2, view_x 160, view_w 1600 and
// game_w 1280, x 400 becomes (800-160)*0.8 = 512. A zero view width is treated as 1.
void mouse_position(float x, float y, const rt_input_view &v, float *gx, float *gy) {
    const float per_pixel = (float)v.game_w / (float)(v.view_w > 0 ? v.view_w : 1);
    *gx = (x * v.density - (float)v.view_x) * per_pixel;
    *gy = y * v.density * per_pixel;
}

void hide_cursor() {
    if (s_in.hide_cursor) s_in.sink.cursor(false);
}

// Finds the pad's slot or claims a free one. When all eight slots are taken, slot 0 is shared.
stick *stick_of(SDL_JoystickID id) {
    for (stick &s : s_in.sticks)
        if (s.id == id) return &s;
    for (stick &s : s_in.sticks)
        if (s.id == 0) {
            s = stick{id, 0, 0};
            return &s;
        }
    return &s_in.sticks[0];
}

// The old direction's key is released before the new one is pressed, so flipping from -1 to 1
// sends an up of minus_code and then a down of plus_code.
void set_direction(int *dir, int next, int32_t minus_code, int32_t plus_code) {
    if (*dir == next) return;
    if (*dir) game_key(*dir < 0 ? minus_code : plus_code, false);
    *dir = next;
    if (next) game_key(next < 0 ? minus_code : plus_code, true);
}

// Only called with a magnitude of at least STICK_ON, so a value of 0 never reaches it.
int sign(int value) { return value < 0 ? -1 : 1; }

// Turns the left stick into D-pad keys (21/22 across, 19/20 up and down); the right stick only
// marks its pad as active for map_pan.
void stick_motion(const SDL_GamepadAxisEvent &e) {
    const int magnitude = std::abs((int)e.value);
    if (e.axis == SDL_GAMEPAD_AXIS_RIGHTX || e.axis == SDL_GAMEPAD_AXIS_RIGHTY) {
        if (magnitude >= STICK_ON) s_in.active = e.which;
        return;
    }
    if (e.axis != SDL_GAMEPAD_AXIS_LEFTX && e.axis != SDL_GAMEPAD_AXIS_LEFTY) return;
    stick *st = stick_of(e.which);
    // On the zoomed-out map, the stick moves the pan finger instead, so any direction key it holds
    // is released.
    if (rt_features_map_zoomed_out()) {
        if (magnitude >= STICK_ON) {
            s_in.active = e.which;
            s_in.mode = 1;
        }
        if (e.axis == SDL_GAMEPAD_AXIS_LEFTX)
            set_direction(&st->h, 0, 21, 22);
        else
            set_direction(&st->v, 0, 19, 20);
        return;
    }
    // The axis that moved takes the event's value; the other is read from the pad.
    SDL_Gamepad *pad = SDL_GetGamepadFromID(e.which);
    int x = pad ? SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX) : 0;
    int y = pad ? SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY) : 0;
    if (e.axis == SDL_GAMEPAD_AXIS_LEFTX)
        x = e.value;
    else
        y = e.value;
    const int ax = std::abs(x), ay = std::abs(y);
    if (ax > 16000 || ay > 16000) {
        s_in.active = e.which;
        s_in.mode = 1;
    }
    int h = st->h, v = st->v;
    // Horizontal wins on ties. Vertical turns on only when it is at least twice the horizontal,
    // and turns off once it is smaller. For example, x=20000, y=12000 gives h=1 and v=0, while
    // x=5000, y=-20000 gives h=0 and v=-1.
    if (ax >= STICK_ON)
        h = sign(x);
    else if (ax <= STICK_OFF)
        h = 0;
    if (ay >= STICK_ON && ay >= 2 * ax)
        v = sign(y);
    else if (ay <= STICK_OFF || ay < ax)
        v = 0;
    set_direction(&st->h, h, 21, 22);
    set_direction(&st->v, v, 19, 20);
}

// Opens the pad and makes it the active one when no pad is. The toast is left out of runs with a
// frame limit.
void gamepad_added(SDL_JoystickID id, const rt_input_view &v) {
    // SDL can announce one pad twice (its joystick and gamepad layers both report it); the pad
    // opened at the first announcement is the one, so the second is not another connection.
    if (SDL_GetGamepadFromID(id)) return;
    SDL_Gamepad *pad = SDL_OpenGamepad(id);
    if (!pad) return;
    if (!s_in.active) s_in.active = id;
    const char *name = SDL_GetGamepadName(pad);
    const SDL_GamepadType type = SDL_GetGamepadType(pad);
    rt_log("controller connected: %s (type %d)", name ? name : "?", (int)type);
    const bool playstation = rt_pad_is_playstation((int)type) != 0;
    if (playstation) SDL_SetGamepadLED(pad, 64, 208, 48);
    if (!v.frame_limited)
        rt_features_toast(playstation ? "PlayStation controller connected" : "Controller connected");
}

void gamepad_removed(SDL_JoystickID id) {
    // Only the active pad's removal releases every held key, so none stays down in the game.
    if (id == s_in.active) {
        s_in.active = 0;
        rt_input_release_all();
    }
    if (SDL_Gamepad *pad = SDL_GetGamepadFromID(id)) SDL_CloseGamepad(pad);
}

void game_event(const SDL_Event &e, const rt_input_view &v) {
    switch (e.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
        // Repeats are dropped so the held counts stay one per physical press.
        if (e.key.repeat) return;
        const bool down = e.type == SDL_EVENT_KEY_DOWN;
        // Alt+Enter is checked first, so it works even while a video plays.
        if (down && e.key.key == SDLK_RETURN && (e.key.mod & SDL_KMOD_ALT)) {
            s_in.sink.fullscreen();
            return;
        }
        // During a video, a press only skips it and nothing reaches the game.
        if (v.video_playing) {
            if (down) s_in.sink.skip_video();
            return;
        }
        hide_cursor();
        s_in.mode = 1;
        bool matched = false;
        // Every action bound to the key fires, so one key bound to two actions runs both.
        for (int i = 0; i < RT_ACTION_COUNT; i++)
            if (e.key.key != 0 && (e.key.key == s_in.key[i] || e.key.key == s_in.key2[i])) {
                action(i, down, v);
                matched = true;
            }
        // The arrow keys fall back to 19/20 only when no action claims them.
        if (!matched && e.key.key == SDLK_UP) game_key(19, down);
        if (!matched && e.key.key == SDLK_DOWN) game_key(20, down);
        return;
    }
    case SDL_EVENT_MOUSE_MOTION:
        s_in.sink.cursor(true);
        // The mouse finger moves only while the left button holds it down. Any motion shows the
        // cursor.
        if (!v.video_playing && s_in.pointer_held) {
            float x, y;
            mouse_position(e.motion.x, e.motion.y, v, &x, &y);
            send_pointer(RT_POINTER_MOVE, POINTER_MOUSE, x, y);
        }
        return;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        const bool down = e.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
        if (v.video_playing) {
            if (down) s_in.sink.skip_video();
            return;
        }
        if (e.button.button != SDL_BUTTON_LEFT) return;
        float x, y;
        mouse_position(e.button.x, e.button.y, v, &x, &y);
        if (down) {
            s_in.mode = 0;
            send_pointer(RT_POINTER_DOWN, POINTER_MOUSE, x, y);
            s_in.pointer_held = true;
        } else if (s_in.pointer_held) {
            send_pointer(RT_POINTER_UP, POINTER_MOUSE, x, y);
            s_in.pointer_held = false;
        }
        return;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
        const bool down = e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        // Any pad button makes its pad the active one, even during a video.
        s_in.active = e.gbutton.which;
        if (v.video_playing) {
            if (down) s_in.sink.skip_video();
            return;
        }
        hide_cursor();
        s_in.mode = 1;
        const int button = e.gbutton.button;
        // Left, right, tap and back on a pad come from BUTTON_CODE; the bindings loop starts at
        // A_ZOOM.
        if (button < 15) game_key(BUTTON_CODE[button], down);
        if (down && button == SDL_GAMEPAD_BUTTON_SOUTH) summary_tap(v);
        for (int i = A_ZOOM; i < RT_ACTION_COUNT; i++)
            if (s_in.pad[i] == button) action(i, down, v);
        return;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        stick_motion(e.gaxis);
        return;
    case SDL_EVENT_GAMEPAD_ADDED:
        gamepad_added(e.gdevice.which, v);
        return;
    case SDL_EVENT_GAMEPAD_REMOVED:
        gamepad_removed(e.gdevice.which);
        return;
    default:
        return;
    }
}

// Acts once at once. Repeats start 350 ms later and then follow every 60 ms from
// rt_input_iteration: a press at 1000 ms repeats at 1350, 1410 and so on.
void menu_hold(int cmd, int source, uint64_t now_ms) {
    rt_features_menu_input(cmd);
    s_in.menu_cmd = cmd;
    s_in.menu_source = source;
    s_in.menu_next_ms = now_ms + 350;
}

void menu_end_hold(int source) {
    // A source of -1 ends any hold. Otherwise only that source's hold ends, so letting go of a
    // shoulder does not stop a D-pad hold.
    if (s_in.menu_cmd >= 0 && (source < 0 || s_in.menu_source == source)) s_in.menu_cmd = -1;
}

// An event while the achievements menu is open; false passes it on to the game handling.
bool menu_event(const SDL_Event &e, const rt_input_view &v) {
    switch (e.type) {
    case SDL_EVENT_KEY_DOWN: {
        const SDL_Keycode k = e.key.key;
        if (k == SDLK_S || k == SDLK_DOWN)
            rt_features_menu_input(MENU_DOWN);
        else if (k == SDLK_W || k == SDLK_UP)
            rt_features_menu_input(MENU_UP);
        else if (k == SDLK_PAGEUP)
            rt_features_menu_input(MENU_PAGE_UP);
        else if (k == SDLK_PAGEDOWN)
            rt_features_menu_input(MENU_PAGE_DOWN);
        else if (!e.key.repeat &&
                 (k == SDLK_BACKSPACE || k == SDLK_RETURN || k == SDLK_ESCAPE || k == SDLK_SPACE ||
                  (k != 0 && (k == s_in.key[A_ACHIEVEMENTS] || k == s_in.key2[A_ACHIEVEMENTS]))))
            rt_features_menu_input(MENU_CLOSE);
        return true;
    }
    case SDL_EVENT_KEY_UP:
        return true;
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_UP:
        // While the finger is held, motion and release pass on to the game so a drag begun before
        // the menu opened can finish.
        return !s_in.pointer_held;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        // Scaled by density into window pixels; a click outside the menu closes it.
        if (!rt_features_menu_inside(e.button.x * v.density, e.button.y * v.density))
            rt_features_menu_input(MENU_CLOSE);
        return true;
    case SDL_EVENT_MOUSE_WHEEL:
        rt_features_menu_input(e.wheel.y > 0 ? MENU_UP : MENU_DOWN);
        return true;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        if (e.gaxis.axis != SDL_GAMEPAD_AXIS_LEFTY) return true;
        int dir = s_in.menu_stick;
        // Same hysteresis as the map stick, with ±16000 to start and 7999 to stop. Other axes are
        // consumed.
        if (e.gaxis.value < -16000)
            dir = -1;
        else if (e.gaxis.value > 16000)
            dir = 1;
        else if (std::abs((int)e.gaxis.value) <= STICK_OFF)
            dir = 0;
        if (dir != s_in.menu_stick) {
            s_in.menu_stick = dir;
            if (dir)
                menu_hold(dir < 0 ? MENU_UP : MENU_DOWN, MENU_STICK, v.now_ms);
            else
                menu_end_hold(MENU_STICK);
        }
        return true;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
        const int b = e.gbutton.button;
        if (b == SDL_GAMEPAD_BUTTON_SOUTH || b == SDL_GAMEPAD_BUTTON_EAST || b == SDL_GAMEPAD_BUTTON_START) {
            // Closing also drops any held command so it cannot repeat.
            menu_end_hold(-1);
            rt_features_menu_input(MENU_CLOSE);
        } else if (b == SDL_GAMEPAD_BUTTON_LEFT_SHOULDER) {
            menu_hold(MENU_PAGE_UP, b, v.now_ms);
        } else if (b == SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER) {
            menu_hold(MENU_PAGE_DOWN, b, v.now_ms);
        } else if (b == SDL_GAMEPAD_BUTTON_DPAD_UP) {
            menu_hold(MENU_UP, b, v.now_ms);
        } else if (b == SDL_GAMEPAD_BUTTON_DPAD_DOWN) {
            menu_hold(MENU_DOWN, b, v.now_ms);
        } else if (b == s_in.pad[A_ACHIEVEMENTS]) {
            rt_features_menu_input(MENU_CLOSE);
        }
        return true;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
        menu_end_hold(e.gbutton.button);
        return true;
    default:
        // Device events and anything else not listed go on to game_event, so pads still connect
        // while the menu is open.
        return false;
    }
}

void release_pointer(int *counter, int32_t id, float x, float y) {
    // Counts down once per call and lifts the finger at the point it went down when the count
    // reaches zero.
    if (*counter && --*counter == 0) send_pointer(RT_POINTER_UP, id, x, y);
}

void map_pan(const rt_input_view &v) {
    SDL_Gamepad *pad = SDL_GetGamepadFromID(s_in.active);
    if (!pad) return;
    auto axis = [&](SDL_GamepadAxis a) { return (float)SDL_GetGamepadAxis(pad, a) / 32767.0f; };
    float lx = axis(SDL_GAMEPAD_AXIS_LEFTX), ly = axis(SDL_GAMEPAD_AXIS_LEFTY);
    float rx = axis(SDL_GAMEPAD_AXIS_RIGHTX), ry = axis(SDL_GAMEPAD_AXIS_RIGHTY);
    // The stick deflected further wins, the right one on a tie.
    const bool right = rx * rx + ry * ry >= lx * lx + ly * ly;
    const float sx = right ? rx : lx, sy = right ? ry : ly;
    const float m = std::sqrt(sx * sx + sy * sy);
    // Below a 0.25 dead zone the pan finger is lifted.
    if (m < 0.25f) {
        if (s_in.pan) send_pointer(RT_POINTER_UP, POINTER_PAN, s_in.pan_x, s_in.pan_y);
        s_in.pan = false;
        return;
    }
    const float gw = (float)v.game_w, gh = (float)v.game_h;
    // A new drag starts in the centre of the game.
    if (!s_in.pan) {
        s_in.pan_x = gw / 2;
        s_in.pan_y = gh / 2;
        send_pointer(RT_POINTER_DOWN, POINTER_PAN, s_in.pan_x, s_in.pan_y);
        s_in.pan = true;
    }
    // k maps magnitude 0.25..1 to 0..1 along the stick's direction. Speed is 1100 px per second at
    // a height of 720, scaled by height and step_len. At 1/60 s and a height of 720, a full stick
    // moves the finger 18.3 px per step. The finger moves against the stick, so the map follows
    // the stick.
    const float k = ((m - 0.25f) / 0.75f) / m, speed = v.step_len * (gh / 720.0f) * 1100.0f;
    s_in.pan_x -= sx * k * speed;
    s_in.pan_y -= sy * k * speed;
    send_pointer(RT_POINTER_MOVE, POINTER_PAN, s_in.pan_x, s_in.pan_y);
    // Leaving the middle 80% lifts the finger; the next call starts a fresh drag from the centre,
    // so a long pan is a chain of drags.
    if (s_in.pan_x < 0.1f * gw || s_in.pan_x > 0.9f * gw || s_in.pan_y < 0.1f * gh ||
        s_in.pan_y > 0.9f * gh) {
        send_pointer(RT_POINTER_UP, POINTER_PAN, s_in.pan_x, s_in.pan_y);
        s_in.pan = false;
    }
}

SDL_Keycode key_binding(const char *name, const char *fallback, const char *what) {
    // An empty name leaves the action unbound (0), which game_event never matches. An unknown name
    // falls back to the default.
    if (!name[0]) return 0;
    SDL_Keycode k = SDL_GetKeyFromName(name);
    if (k == SDLK_UNKNOWN) {
        rt_log("settings: unknown key name \"%.40s\" for %s, using \"%s\"", name, what, fallback);
        k = fallback[0] ? SDL_GetKeyFromName(fallback) : 0;
    }
    return k;
}

int pad_binding(const char *name, const char *fallback, const char *what) {
    // -1 means unbound and never equals a button number.
    if (!name[0]) return -1;
    SDL_GamepadButton b = SDL_GetGamepadButtonFromString(name);
    if (b == SDL_GAMEPAD_BUTTON_INVALID) {
        rt_log("settings: unknown gamepad button \"%.40s\" for %s, using \"%s\"", name, what, fallback);
        b = fallback[0] ? SDL_GetGamepadButtonFromString(fallback) : SDL_GAMEPAD_BUTTON_INVALID;
    }
    return b == SDL_GAMEPAD_BUTTON_INVALID ? -1 : (int)b;
}

} // namespace

void rt_input_init(const rt_settings &st, const rt_input_sink &sink) {
    // Zeroing would leave menu_cmd at 0, which is MENU_CLOSE, so it is set to -1 below.
    s_in = {};
    rt_features_set_pad(0);
    s_in.sink = sink;
    s_in.menu_cmd = -1;
    s_in.hide_cursor = st.hide_cursor != 0;
    for (int i = 0; i < RT_ACTION_COUNT; i++) {
        const rt_action_binding &d = rt_action_bindings[i];
        s_in.key[i] = key_binding(st.key[i], d.key, d.name);
        s_in.key2[i] = key_binding(st.key2[i], d.key2, d.name);
        s_in.pad[i] = pad_binding(st.pad[i], d.pad, d.name);
    }
}

void rt_input_event(const SDL_Event &e, const rt_input_view &v) {
    // Calls made during this event are timed from its timestamp; the reset afterwards keeps
    // iteration-driven calls untimed.
    s_in.event_ns = e.common.timestamp;
    // While the menu is open it sees the event first, and game_event gets only what it passes on.
    if (!rt_features_menu_open() || !menu_event(e, v)) game_event(e, v);
    s_in.event_ns = 0;
    rt_features_set_pad(s_in.active);
}

// Points into the module's own buffer, which the next rt_input_init clears. The count is at most
// RT_INPUT_LATENCY_MAX.
int rt_input_latencies(const uint32_t **us) {
    *us = s_in.latency_us;
    return s_in.latency_count;
}

void rt_input_iteration(const rt_input_view &v) {
    const bool open = rt_features_menu_open();
    // On the iteration the menu opens, every held key is released, because the menu swallows the
    // ups that would have followed.
    if (open && !s_in.menu_was_open) rt_input_release_all();
    s_in.menu_was_open = open;
    if (!open) {
        s_in.menu_cmd = -1;
        s_in.menu_stick = 0;
    } else if (s_in.menu_cmd >= 0 && v.now_ms >= s_in.menu_next_ms) {
        rt_features_menu_input(s_in.menu_cmd);
        s_in.menu_next_ms += 60;
    }
    // The zoom and summary countdowns run whether or not the menu is open.
    release_pointer(&s_in.zoom_release, POINTER_ZOOM, s_in.zoom_x, s_in.zoom_y);
    release_pointer(&s_in.summary_release, POINTER_SUMMARY, s_in.summary_x, s_in.summary_y);
}

void rt_input_pan(const rt_input_view &v) {
    // Pans only with an active pad, the menu closed and the map zoomed out.
    if (s_in.active && !rt_features_menu_open() && rt_features_map_zoomed_out()) map_pan(v);
}

void rt_input_release_all() {
    // Sends an up for every code held at all, whatever its count. The sticks are cleared without
    // their own ups, since their keys were among those released.
    for (int32_t code = 0; code < 256; code++)
        if (s_in.held[code]) {
            s_in.held[code] = 0;
            send_key(code, 0);
        }
    for (stick &s : s_in.sticks)
        s = stick{};
}

int rt_input_mode() { return s_in.mode; }

namespace {
// Null until rt_input_test_controller_attach succeeds; rt_input_test_controller does nothing
// without it.
SDL_Joystick *s_test_controller; // the virtual pad that plays the scripted pad input
} // namespace

bool rt_input_test_controller_attach() {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    // A virtual gamepad with six axes and 26 buttons, seen by the rest of the program like a
    // plugged-in pad.
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 26;
    desc.name = "Vellumoor Recomp test controller";
    // It rumbles like a real pad and logs each request, so a run shows what a player would feel.
    desc.Rumble = [](void *, Uint16 low, Uint16 high) {
        if (low || high) rt_log("test controller: rumble %u %u", (unsigned)low, (unsigned)high);
        return true;
    };
    // A zero id means attaching failed, and the error is logged.
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    s_test_controller = id ? SDL_OpenJoystick(id) : nullptr;
    if (!s_test_controller) rt_log("test controller: %s", SDL_GetError());
    return s_test_controller != nullptr;
}

void rt_input_test_controller(const rt_pad_input *inputs, int count, int32_t j) {
    if (!s_test_controller) return;
    for (int i = 0; i < count; i++) {
        const rt_pad_input &p = inputs[i];
        // An entry presses at its frame and releases at frame + duration. For example, frame 100,
        // duration 30, axis 2, value 32767 sets axis 1 to 32767 at j=100 and back to 0 at j=130.
        const bool start = j == p.frame, end = j == p.frame + p.duration;
        if (!start && !end) continue;
        // axis is stored plus one so that 0 means a button. Entries with no axis and a negative
        // button are skipped.
        if (p.axis > 0)
            SDL_SetJoystickVirtualAxis(s_test_controller, p.axis - 1, (Sint16)(start ? p.axis_value : 0));
        else if (p.button >= 0)
            SDL_SetJoystickVirtualButton(s_test_controller, p.button, start);
    }
}

int rt_input_load_mappings(const char *data_dir) {
    char path[1024];
    snprintf(path, sizeof path, "%s/gamecontrollerdb.txt", data_dir);
    struct stat st;
    // No file is not an error and logs nothing.
    if (stat(path, &st) != 0) return 0;
    // Only a plain file of sensible size: a pipe or a device would block or never end.
    if (!S_ISREG(st.st_mode) || st.st_size > (4 << 20)) {
        rt_log("gamepad mappings: %s is not a regular file of at most 4 MB, ignored", path);
        return 0;
    }
    // SDL returns the number of mappings added, or a negative value on failure.
    const int added = SDL_AddGamepadMappingsFromFile(path);
    if (added < 0) {
        rt_log("gamepad mappings: cannot read %s: %s", path, SDL_GetError());
        return 0;
    }
    rt_log("gamepad mappings: %d from %s", added, path);
    return added;
}

// Lets the rest of the app ask for the same summary tap as the tap action, with the same
// level-complete and pending checks.
void rt_input_tap_summary(const rt_input_view &v) { summary_tap(v); }
