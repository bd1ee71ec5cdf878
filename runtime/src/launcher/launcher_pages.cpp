// The launcher's eight pages: Play, Display, Graphics, Gameplay, Controls, Saves, Achievements
// and About, drawn with the widgets of launcher_paint.cpp into the right-hand area.
#include "launcher/launcher_internal.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "extras/extras.h"
#include "gfx/gfx.h"
#include "os/os.h"

namespace {

// Colours are 0xRRGGBB values in the buffer's XRGB layout. The top byte stays zero, matching the
// painter's blend, which builds only the low 24 bits.
constexpr uint32_t ACCENT = 0x5BBF3A, TEXT = 0xEDEDF0, DIM = 0xA2A2AC, FAINT = 0x70707A, DETAIL = 0xD6D6DC;
constexpr uint32_t WHITE = 0xFFFFFF, BORDER = 0x3A3A44, FIELD = 0x26262D, FIELD_HOVER = 0x303038;
constexpr uint32_t TRACK = 0x3E3E48, KNOB = 0xE6E6EA, LIST_FILL = 0x202026, STRIPE = 0x222228;
constexpr uint32_t SEPARATOR = 0x2C2C34, GREY_CIRCLE = 0x34343C;

// The action table's labels, in the settings' action order.
constexpr const char *ACTION_LABELS[RT_ACTION_COUNT] = {"Move left / menu left",
                                                        "Move right / menu right",
                                                        "Select / start",
                                                        "Back / pause",
                                                        "Zoom the world map in/out",
                                                        "Achievements",
                                                        "Toggle fullscreen",
                                                        "Screenshot",
                                                        "Show/hide speedrun timer",
                                                        "Restart level"};

// Controller button names as shown: PlayStation names first while such a pad is in use.
struct pad_name {
    // sdl is the name a controller binding stores, and pad_label matches it. ps is shown while
    // s_launcher.pad_ps is set and general otherwise. A null field means that style has no name of
    // its own, and the lookup falls back.
    const char *sdl, *ps, *general;
};
// pad_label returns the first entry whose sdl name matches. For example, "leftshoulder" shows as
// "L1" with pad_ps set and "LB" without. "dpup" has no ps name, so it shows "D-pad up" either way.
// "touchpad" has no general name, so without pad_ps it shows as the raw "touchpad".
constexpr pad_name PAD_NAMES[] = {
    {"a", "Cross", "A"},
    {"b", "Circle", "B"},
    {"x", "Square", "X"},
    {"y", "Triangle", "Y"},
    {"back", "Share / Create", "Back / View"},
    {"start", "Options", "Start / Menu"},
    {"guide", "PS", "Guide"},
    {"leftshoulder", "L1", "LB"},
    {"rightshoulder", "R1", "RB"},
    {"leftstick", "L3", "Left stick"},
    {"rightstick", "R3", "Right stick"},
    {"misc1", "Mic", "Share"},
    {"touchpad", "Touchpad", nullptr},
    {"dpup", nullptr, "D-pad up"},
    {"dpdown", nullptr, "D-pad down"},
    {"dpleft", nullptr, "D-pad left"},
    {"dpright", nullptr, "D-pad right"},
};

// Points become device pixels through launcher_px, so every layout figure on these pages scales
// with the launcher's scale factor.
int P(float points) { return launcher_px(points); }
// The page area starts 220 points from the left, past the 196-point side bar. It keeps a 24-point
// right margin, so the content width is the buffer width less both.
int CW() { return s_launcher.bb_w - P(24) - P(220); }
// Border thickness is K rounded to the nearest whole pixel, but never below 1, so outlines stay
// visible at small scales. For example, K 1.4 gives 1 and K 2.6 gives 3.
int inset() {
    const int k = (int)lroundf(s_launcher.K);
    return k > 1 ? k : 1;
}

// Every page heading sits in the same 32-point band at y 294, just under the 280-point banner.
void title(const char *t) {
    launcher_text(t, s_launcher.f_head, TEXT, P(220), P(294), CW(), P(32), T_VCENTER);
}

void note(const char *t, int y) { launcher_text(t, s_launcher.f_small, DIM, P(220), y, CW(), P(60), T_WRAP); }

// Setting rows are 52 points apart from y 340. Row 3, for example, is P(340) + 3 * P(52).
int row_y(int i) { return P(340) + i * P(52); }

// index picks the switch (hit id 80 + index in launcher_toggle), and row picks the vertical slot.
// The switch drops 4 points so its 24-point height centres on the label's first line.
void switch_row(int index, const char *label, const char *help, int row) {
    launcher_label_row(label, help, row_y(row));
    launcher_toggle(index, P(520), row_y(row) + P(4));
}

// A circle is a rounded square whose radius is half its side. The side is rounded to whole pixels,
// so r 9 gives an 18-pixel disc centred on (cx, cy).
void circle(int cx, int cy, float r, uint32_t colour) {
    const int d = (int)lroundf(2 * r);
    launcher_rrect(cx - d / 2, cy - d / 2, d, d, colour, r, 1);
}

// A card with a border, a fill and a status dot; its title and detail.
void card(int x, int y, int w, int h, uint32_t border, uint32_t fill, uint32_t dot) {
    // The fill is inset by the border width on every side, and its radius shrinks by the same
    // amount, so both curves stay concentric.
    launcher_rrect(x, y, w, h, border, (float)P(7), 1);
    launcher_rrect(x + inset(), y + inset(), w - 2 * inset(), h - 2 * inset(), fill, (float)(P(7) - inset()),
                   1);
    // The 11-point status dot is centred 24 points in from the card's left edge and 22 points down
    // from its top.
    launcher_rrect(x + P(24) - P(5.5f), y + P(22) - P(5.5f), P(11), P(11), dot, (float)P(5.5f), 1);
}

// The track is a pill of full width; the fill is a second pill on top of it.
void progress_bar(int x, int y, int w, int h, int pct, uint32_t colour) {
    launcher_rrect(x, y, w, h, TRACK, (float)h / 2, 1);
    // The fill is w * pct / 100, held between 8 points and w. For example, w 300 at 50% gives 150;
    // at 1% the 3-pixel result is raised to P(8), so the bar never looks empty once drawn.
    int fill = w * pct / 100;
    if (fill < P(8)) fill = P(8);
    if (fill > w) fill = w;
    launcher_rrect(x, y, fill, h, colour, (float)h / 2, 1);
}

// Status 4 is the state that launcher_update_status words as a newer version being available. The
// offer also stays up while an update is running, so its card does not vanish mid-way.
bool update_offered() { return s_launcher.upd.status == 4 || s_launcher.updating; }

// The card's state is chosen in priority order: install running, last install error, rebuild
// needed, installed, not installed. While installing, the card is 82 points tall instead of 62, to
// make room for the progress bar at y + 60.
void play_page() {
    launcher_state &L = s_launcher;
    const bool installed = rt_game_installed(), rebuild = installed && rt_game_needs_rebuild();
    const int x = P(220), y = P(298), w = CW(), h = L.installing ? P(82) : P(62);
    const char *heading, *detail;
    if (L.installing) {
        card(x, y, w, h, 0x3A3A44, 0x26262D, 0x5BBF3A);
        heading = "Installing…";
        detail = L.install_msg;
    } else if (rt_install_last_error()[0]) {
        card(x, y, w, h, 0x9A3A42, 0x5A1F24, 0xFF7A7A);
        heading = "Installation failed";
        detail = rt_install_last_error();
    } else if (rebuild) {
        card(x, y, w, h, 0x9A7A2A, 0x5A461A, 0xF2C14E);
        if (rt_game_install_damaged()) {
            heading = "Installation damaged";
            detail = "The installed game's build record is damaged. Rebuild the game code from your APK (about "
                     "half a minute).";
        } else {
            heading = "Update needed";
            detail = "This version needs to rebuild the game code from your APK (about half a minute).";
        }
    } else if (installed) {
        card(x, y, w, h, 0x2F8A4C, 0x1E5A31, 0x7BE08F);
        heading = "Ready to play";
        // The detail line is cut in the middle (T_CUT_MIDDLE below), so a long game-directory path
        // keeps both its start and its final folder.
        detail = os_game_dir();
    } else {
        card(x, y, w, h, 0x3A3A44, 0x26262D, 0xA2A2AC);
        heading = "Not installed";
        detail = "Choose your Vellumoor APK. The game code is translated and compiled on this computer.";
    }
    launcher_text(heading, L.f_card, TEXT, x + P(44), y + P(9), w - P(60), P(24), T_VCENTER);
    launcher_text(detail, L.f_small, DETAIL, x + P(44), y + P(32), w - P(60), P(20), T_CUT_MIDDLE);
    if (L.installing) progress_bar(x + P(44), y + P(60), w - P(64), P(8), L.install_pct, ACCENT);

    // The button row follows the card's height, so it moves down by 20 points while installing.
    const int by = y + h + P(16);
    // The button is disabled during an install. It is drawn as primary only when nothing is
    // installed, so it stands out as the first thing to do.
    launcher_button(23,
                    rebuild     ? "Rebuild"
                    : installed ? "Reinstall from APK…"
                                : "Choose APK…",
                    x, by, P(230), P(32), !L.installing, !L.installing && !installed);
    launcher_text("Your own Vellumoor APK (version 4.8 for Android), or drop it on this window.", L.f_small,
                  DIM, x + P(246), by, w - P(246), P(32), T_VCENTER | T_CUT_END);
    // The build line sits 100 points below the button row. Its label comes from
    // launcher_game_label, which falls back to a fixed name.
    if (installed) {
        char label[128], line[256];
        launcher_game_label(label, sizeof label);
        snprintf(line, sizeof line, "%s   ·   translated and compiled on this computer", label);
        launcher_text(line, L.f_small, FAINT, x, by + P(100), w, P(20), T_CUT_END);
    }
    if (update_offered()) {
        // The update card is anchored to the bottom of the buffer: 56 points of margin, then its
        // own 62-point height.
        const int uy = L.bb_h - P(56) - P(62), uh = P(62), right = x + w;
        card(x, uy, w, uh, 0x3C6E8F, 0x22303A, 0x6FC3F7);
        char t[160], status[256];
        // %.63s caps the version text, so the heading always fits the 160-byte buffer.
        snprintf(t, sizeof t, "Update available: %.63s", L.upd.latest);
        // The heading stops 176 points before the card's right edge. That keeps it clear of the
        // button at right - 160 or the bar at right - 170.
        launcher_text(t, L.f_card, TEXT, x + P(44), uy + P(9), right - P(176) - (x + P(44)), P(24),
                      T_VCENTER);
        launcher_update_status(status, sizeof status);
        launcher_text(status, L.f_small, DETAIL, x + P(44), uy + P(32), w - P(220), P(20), T_CUT_END);
        // While updating, a progress bar takes the button's place, so the update cannot be started
        // twice from here.
        if (L.updating)
            progress_bar(right - P(170), uy + P(27), P(150), P(8), L.update_pct, 0x6FC3F7);
        else
            launcher_button(309, "Update now", right - P(160), uy + P(15), P(140), P(32), !L.installing,
                            true);
    }
}

void display_page() {
    title("Display");
    // Display uses drop-down 0 and switches 0 to 2; their indices select the stored values through
    // the launcher's drop and toggle accessors.
    launcher_setting_drop(0, "Window size", "Size of the game window", row_y(0), true);
    switch_row(0, "Fullscreen", "F11 or Alt+Enter switches while playing", 1);
    switch_row(1, "Exclusive fullscreen", "Switches the display mode, not borderless", 2);
    switch_row(2, "Vertical sync", "Matches your display's refresh rate", 3);
    note("The game's logic always runs at 60 updates per second, as on the phone. Wide screens up to 21:9 "
         "show "
         "more of each level; wider ones are pillarboxed.",
         row_y(4) + P(8));
}

void graphics_page() {
    // At exactly 100% render scale, only anti-aliasing is enabled. At any other scale, only the
    // scaling filter is. Exactly one of the two drop-downs is live at a time, as the note below
    // states.
    const bool full = s_launcher.opt.render_scale == 100;
    title("Graphics");
    launcher_setting_drop(1, "Renderer", "Automatic tries the driver first, then ANGLE", row_y(0), true);
    launcher_setting_drop(2, "Anti-aliasing", "Smooths edges (at 100% render scale)", row_y(1), full);
    launcher_setting_drop(3, "Render scale", "Resolution the game renders at", row_y(2), true);
    launcher_setting_drop(4, "Scaling filter", "Crisp pixels keeps pixel art sharp", row_y(3), !full);
    note("Anti-aliasing applies at 100% render scale; the scaling filter applies at any other scale.",
         row_y(4) + P(8));
}

void gameplay_page() {
    launcher_state &L = s_launcher;
    title("Gameplay");
    const int y0 = row_y(0), tx = P(520), tw = P(240);
    launcher_label_row("Volume", "Music and sound effects", y0);
    // The volume slider is drawn here by hand: a 6-point track, an accent fill up to the value,
    // and a 9-point knob centred on the track's middle at y0 + 15.
    launcher_rrect(tx, y0 + P(12), tw, P(6), TRACK, (float)P(3), 1);
    // For example, a 240-pixel track at volume 75 gives a 180-pixel fill, and the knob's centre
    // sits at tx + 180.
    const int filled = tw * L.opt.volume / 100;
    launcher_rrect(tx, y0 + P(12), filled, P(6), ACCENT, (float)P(3), 1);
    // The knob brightens while hovered or while being dragged, so it stays lit when the pointer
    // leaves the slider during a drag.
    const bool lit = L.hover == 120 || L.slider_drag;
    circle(tx + filled, y0 + P(15), (float)P(9), lit ? WHITE : KNOB);
    // Hit id 120 reaches 10 points past each end of the track, so the knob can be grabbed at 0%
    // and 100%.
    launcher_hit_add(tx - P(10), y0 + P(2), tw + P(20), P(26), 120);
    char value[16];
    snprintf(value, sizeof value, "%d%%", L.opt.volume);
    launcher_text(value, L.f_body, TEXT, tx + tw + P(18), y0, P(60), P(26), T_VCENTER);

    switch_row(3, "Speedrun timer", "Level times in game time; F3 while playing", 1);
    switch_row(4, "Achievement pop-ups", "Shown in a corner when you earn one", 2);
    switch_row(5, "Hide the mouse cursor", "While playing; it comes back when moved", 3);
    launcher_setting_drop(5, "Save backups", "Copied each time you start the game", row_y(4), true);

    // The application-ID field is another hand-drawn widget, with hit id 25, sharing the
    // drop-downs' x and width.
    const int y = row_y(5), x = P(520), w = P(300), h = P(32);
    launcher_label_row("Discord \"Now playing\"", "Your Discord application ID (optional)", y);
    // Focus takes precedence over hover for the border colour.
    const uint32_t border = L.edit_focus ? ACCENT : L.hover == 25 ? 0x55555F : BORDER;
    launcher_rrect(x, y, w, h, border, (float)P(5), 1);
    launcher_rrect(x + inset(), y + inset(), w - 2 * inset(), h - 2 * inset(), FIELD, (float)(P(5) - inset()),
                   1);
    const char *id = L.opt.discord_client_id;
    // The placeholder shows only when the field is empty and unfocused. A focused empty field
    // shows just the caret.
    if (!id[0] && !L.edit_focus)
        launcher_text("Not set", L.f_body, FAINT, x + P(10), y, w - P(20), h, T_VCENTER);
    else
        launcher_text(id, L.f_body, TEXT, x + P(10), y, w - P(20), h, T_VCENTER | T_CUT_END);
    if (L.edit_focus) {
        // The caret goes after the whole text's measured width, plus a gap of about one scale
        // unit, so it always marks the end of the text. It is one border-width wide and 16 points
        // shorter than the field.
        const int cx = x + P(10) + launcher_text_width(L.f_body, id) + (int)lroundf(L.K);
        launcher_rrect(cx, y + P(8), inset(), h - P(16), TEXT, 0, 1);
    }
    launcher_hit_add(x, y, w, h, 25);
}

// The scan continues past a matching entry only when neither name applies. If nothing fits, the
// stored name itself is returned.
const char *pad_label(const char *sdl) {
    for (const pad_name &n : PAD_NAMES) {
        if (strcmp(n.sdl, sdl) != 0) continue;
        if (s_launcher.pad_ps && n.ps) return n.ps;
        if (n.general) return n.general;
    }
    return sdl;
}

void controls_page() {
    launcher_state &L = s_launcher;
    title("Controls");
    // After a 250-point action column, the rest of the width is split into three equal columns.
    // For example, 616 pixels of content at scale 1 gives cc = 122.
    const int x = P(220), cc = (CW() - P(250)) / 3;
    const char *const heads[3] = {"Key", "Key 2", "Controller"};
    launcher_text("Action", L.f_key, FAINT, x, P(336), P(250), P(20), T_VCENTER);
    for (int j = 0; j < 3; j++)
        launcher_text(heads[j], L.f_key, FAINT, x + P(250) + j * cc + P(6), P(336), cc, P(20), T_VCENTER);
    const int rh = P(27);
    for (int r = 0; r < RT_ACTION_COUNT; r++) {
        // Rows start 24 points below the header line and are 27 points tall. Every odd row gets a
        // stripe that reaches 8 points left of the text.
        const int y = P(336 + 24) + r * rh;
        if (r % 2 == 1) launcher_rrect(P(212), y, CW() + P(8), rh, STRIPE, (float)P(5), 1);
        launcher_text(ACTION_LABELS[r], L.f_body, TEXT, x, y, P(245), rh, T_VCENTER | T_CUT_END);
        for (int j = 0; j < 3; j++) {
            const int cx = x + P(250) + j * cc, cy = y + P(4), cw = cc - P(10), ch = rh - P(8);
            // Moving, selecting and going back stay on the pad's fixed buttons.
            const char *fixed = nullptr;
            // Only the controller column has fixed entries: actions 0 to 3 and 9. These cells get
            // no box and no hit area (the continue skips launcher_hit_add), so they cannot be
            // clicked to rebind.
            if (j == 2) {
                if (r == 0) fixed = "D-pad / stick ←";
                if (r == 1) fixed = "D-pad / stick →";
                if (r == 2) fixed = L.pad_ps ? "Cross" : "A";
                if (r == 3) fixed = L.pad_ps ? "Circle" : "B";
                if (r == 9) fixed = L.pad_ps ? "L1 or Square" : "LB or X";
            }
            if (fixed) {
                launcher_text(fixed, L.f_btn, DIM, cx, cy, cw, ch, T_CENTER | T_VCENTER | T_CUT_END);
                continue;
            }
            // Each bindable cell has its own id, 140 + 3 * row + column. For example, row 4,
            // column 1 is 153. With ten actions, the ids run from 140 to 169.
            const int id = 140 + 3 * r + j;
            const bool capturing = L.capturing == r && L.capture_col == j;
            // The column picks the binding: column 0 is the first key, 1 the second key, 2 the
            // controller button. An empty string means unbound and shows a dash.
            const char *binding = j == 0 ? L.opt.key[r] : j == 1 ? L.opt.key2[r] : L.opt.pad[r];
            const float rad = (float)P(5);
            if (capturing) {
                launcher_rrect(cx, cy, cw, ch, ACCENT, rad, 1);
                launcher_rrect(cx + inset(), cy + inset(), cw - 2 * inset(), ch - 2 * inset(), 0x3F8F27,
                               rad - (float)inset(), 1);
                launcher_text(j == 2 ? "Press a button…" : "Press a key…", L.f_btn, WHITE, cx, cy, cw, ch,
                              T_CENTER | T_VCENTER | T_CUT_END);
            } else {
                launcher_rrect(cx, cy, cw, ch, BORDER, rad, 1);
                launcher_rrect(cx + inset(), cy + inset(), cw - 2 * inset(), ch - 2 * inset(),
                               L.hover == id ? FIELD_HOVER : FIELD, rad - (float)inset(), 1);
                if (binding[0])
                    launcher_text(j == 2 ? pad_label(binding) : binding, L.f_btn, TEXT, cx, cy, cw, ch,
                                  T_CENTER | T_VCENTER | T_CUT_END);
                else
                    launcher_text("—", L.f_btn, FAINT, cx, cy, cw, ch, T_CENTER | T_VCENTER);
            }
            launcher_hit_add(cx, cy, cw, ch, id);
        }
    }
    // The reset button and the rumble switch (toggle 6) sit 10 points below the last action row.
    const int by = P(336 + 24) + RT_ACTION_COUNT * rh + P(10);
    launcher_button(200, "Reset to defaults", x, by, P(160), P(30), true, false);
    launcher_text("Controller rumble", L.f_body, TEXT, x + P(250), by, P(160), P(30), T_VCENTER);
    launcher_toggle(6, x + P(410), by + P(3));
    // The help text uses the same button names as the fixed controller cells above, chosen by
    // pad_ps.
    note(L.pad_ps
             ? "Click a box, then press a key or button (right-click clears, Esc cancels). Controllers: "
               "d-pad or "
               "stick to move and pick levels, Cross select, Circle back, Options pause; zoomed out, either "
               "stick pans the map."
             : "Click a box, then press a key or button (right-click clears, Esc cancels). Controllers: "
               "d-pad or "
               "stick to move and pick levels, A select, B back, Start pause; zoomed out, either stick pans "
               "the map.",
         by + P(40));
}

// A bordered panel across the full content width. Its fill radius shrinks with the inset, as on
// cards.
void list_box(int y, int h) {
    const int x = P(220), w = CW();
    launcher_rrect(x, y, w, h, BORDER, (float)P(6), 1);
    launcher_rrect(x + inset(), y + inset(), w - 2 * inset(), h - 2 * inset(), LIST_FILL,
                   (float)(P(6) - inset()), 1);
}

void saves_page() {
    launcher_state &L = s_launcher;
    title("Saves");
    note("A backup of your save is made each time you start the game, if it changed (how many are kept is "
         "under "
         "Gameplay). Restoring one first backs up your current save.",
         P(334));
    const int x = P(220), w = CW(), y = P(334 + 42), rh = P(30);
    // The list shows seven 30-point rows; the box is 2 points taller than the rows.
    list_box(y, 7 * rh + P(2));
    if (L.saves_count == 0) {
        launcher_text("No backups yet.", L.f_body, FAINT, x, y, w, 7 * rh, T_CENTER | T_VCENTER);
    } else {
        // The two clamps run in this order so that a list shorter than the view ends at 0. For
        // example, with 3 saves, the first clamp gives -4 and the second raises it to 0.
        if (L.saves_scroll > L.saves_count - 7) L.saves_scroll = L.saves_count - 7;
        if (L.saves_scroll < 0) L.saves_scroll = 0;
        // Drawing stops after seven rows or at the end of the list, whichever comes first.
        for (int r = 0; r < 7 && L.saves_scroll + r < L.saves_count; r++) {
            const int i = L.saves_scroll + r, top = y + r * rh;
            const bool selected = i == L.saves_sel;
            // Row hit ids are 210 + the visible row, not the save index. The save shown on row r
            // is saves_scroll + r. The selected row is filled with the pressed accent; the hovered
            // row, with the hover field colour.
            if (selected || L.hover == 210 + r)
                launcher_rrect(x + P(4), top + P(3), w - P(8), rh - P(4), selected ? 0x3F8F27 : FIELD_HOVER,
                               (float)P(4), 1);
            launcher_text(L.saves_names[i], L.f_body, TEXT, x + P(16), top + P(1), w - P(100), rh,
                          T_VCENTER | T_CUT_END);
            // Only index 0 is labelled "newest", so the list is shown in the order saves_names
            // holds it.
            if (i == 0)
                launcher_text("newest", L.f_small, selected ? 0xDDEEDD : FAINT, x, top + P(1), w - P(16), rh,
                              T_RIGHT | T_VCENTER);
            launcher_hit_add(x, top + P(1), w, rh, 210 + r);
        }
    }
    const int by = y + 7 * rh + P(2) + P(14);
    // Restore needs a selection inside the current list. Back up needs an installed game.
    launcher_button(300, "Restore", x, by, P(130), P(32), L.saves_sel >= 0 && L.saves_sel < L.saves_count,
                    false);
    launcher_button(301, "Back up now", x + P(140), by, P(130), P(32), rt_game_installed(), false);
    launcher_button(302, "Open folder", x + P(280), by, P(130), P(32), true, false);
}

// ---- achievements ----

// Dates of earned achievements from "achievements.txt": "date  id" lines, the first one naming an id wins.
void read_dates(const rt_achievement *list, int count, char (*dates)[24]) {
    // If the file is missing, no dates are filled in, so every achievement shows as unearned.
    char path[OS_PATH_MAX];
    FILE *f = os_fopen(rt_game_path(path, RT_GAME_ACHIEVEMENTS), "r");
    if (!f) return;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        const size_t whole = strlen(line);
        // If fgets filled the buffer without reaching a newline, the line's start is still parsed
        // below.
        if (whole == sizeof line - 1 && line[whole - 1] != '\n') { // longer than a line may be: skip the rest
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        // Cutting at the first CR or LF also removes Windows line ends, which would otherwise stay
        // in the id and break the comparison.
        line[strcspn(line, "\r\n")] = 0;
        // The first double space splits each line. Everything before it is the date, and
        // everything after it is the id. For example, "X  abc" gives date "X" for id "abc". Lines
        // without a double space are ignored.
        char *gap = strstr(line, "  ");
        if (!gap) continue;
        const char *id = gap + 2;
        for (int i = 0; i < count; i++) {
            if (strcmp(list[i].id, id) != 0 || dates[i][0]) continue;
            // The date is copied up to the gap, and snprintf holds it to 23 characters plus the
            // terminator.
            snprintf(dates[i], 24, "%.*s", (int)(gap - line), line);
        }
    }
    fclose(f);
}

// Icons are built once per icon size. They are rebuilt only when P(36) changes, or after
// launcher_ach_icons_free has reset ach_icon_px to -1.
void make_icons(const rt_achievement *list, int count) {
    launcher_state &L = s_launcher;
    const int px = P(36);
    if (px == L.ach_icon_px) return;
    launcher_ach_icons_free();
    L.ach_icon_px = px;
    for (int i = 0; i < count; i++) {
        // Each achievement with an icon gets a colour copy and a grey copy. An achievement whose
        // icon cannot be loaded or resampled keeps null slots, and the page draws circles instead.
        rt_bitmap *src = rt_achievement_icon(list[i].id);
        if (!src) continue;
        // The whole source image is resampled into a px by px square. The source is freed right
        // after, so only the two resized copies are kept.
        rt_bitmap *colour = rt_image_resample(src, px, px, 0, 0, (float)src->width, (float)src->height);
        rt_image_free(src);
        if (!colour) continue;
        rt_bitmap *grey = rt_image_new(px, px);
        if (grey) {
            for (int p = 0; p < px * px; p++) {
                const uint32_t c = colour->pixels[p];
                // The channel weights add up to 256, so the shift keeps the grey value in 0 to
                // 255. For example, white gives 256 * 255 >> 8 = 255. Alpha is copied unchanged.
                const uint32_t v = (77 * (c >> 16 & 0xFF) + 150 * (c >> 8 & 0xFF) + 29 * (c & 0xFF)) >> 8;
                grey->pixels[p] = (c & 0xFF000000) | v << 16 | v << 8 | v;
            }
        }
        L.ach_icon[i][0] = colour;
        // grey stays null if its bitmap could not be made. launcher_blit returns at once on a null
        // image, so that icon is then simply not drawn when unearned.
        L.ach_icon[i][1] = grey;
    }
}

void achievements_page() {
    launcher_state &L = s_launcher;
    int count = 0;
    const rt_achievement *list = rt_achievements(&count);
    // count is held to the array capacity, since dates, order and the icon slots are all sized by
    // LAUNCHER_MAX_ACHIEVEMENTS.
    if (count > LAUNCHER_MAX_ACHIEVEMENTS) count = LAUNCHER_MAX_ACHIEVEMENTS;
    char dates[LAUNCHER_MAX_ACHIEVEMENTS][24] = {};
    // The dates file is read again on every paint of this page, so newly earned ones appear
    // without a restart.
    read_dates(list, count, dates);
    // order lists earned achievements first, then the rest, each group in the game's own order.
    // For example, with four achievements and 1 and 3 earned, order is 1, 3, 0, 2 and earned is 2.
    int order[LAUNCHER_MAX_ACHIEVEMENTS], earned = 0, n = 0;
    for (int i = 0; i < count; i++)
        if (dates[i][0]) order[n++] = i;
    earned = n;
    for (int i = 0; i < count; i++)
        if (!dates[i][0]) order[n++] = i;
    make_icons(list, count);

    const int x = P(220), w = CW();
    title("Achievements");
    char summary[64];
    snprintf(summary, sizeof summary, "%d of %d earned", earned, count);
    launcher_text(summary, L.f_body, DIM, x, P(294), w, P(32), T_RIGHT | T_VCENTER);
    launcher_rrect(x, P(334 + 4), w, P(6), GREY_CIRCLE, (float)P(3), 1);
    // The bar fills earned / count of the width, but at least 6 points once anything is earned.
    // For example, 1 of 40 on a 600-pixel bar gives 15 pixels.
    if (earned > 0 && count > 0) {
        int fill = w * earned / count;
        if (fill < P(6)) fill = P(6);
        launcher_rrect(x, P(334 + 4), fill, P(6), ACCENT, (float)P(3), 1);
    }
    // Two lines beside the button, between the progress bar and the list.
    launcher_text(
        "Earned in this port as the game awards them. Ones earned on your phone stayed with Google Play.",
        L.f_small, DIM, x, P(334 + 10), w - P(140), P(34), T_WRAP);
    launcher_button(305, "Icons folder", x + w - P(130), P(334 + 14), P(130), P(24), true, false);

    const int y = P(334 + 44), rh = P(48), box_h = 6 * rh + P(2);
    list_box(y, box_h);
    // A single hit area with id 210 covers the whole list box; rows have no ids of their own.
    launcher_hit_add(x, y, w, box_h, 210);
    // This is the same two-step clamp as the saves list, with a view of six rows.
    if (L.ach_scroll > count - 6) L.ach_scroll = count - 6;
    if (L.ach_scroll < 0) L.ach_scroll = 0;
    for (int l = 0; l < 6 && L.ach_scroll + l < count; l++) {
        // l is the visible row, and i is the achievement shown there, taken through order so
        // earned ones lead. mid is the row's vertical centre, which icons and circles are aligned
        // to.
        const int i = order[L.ach_scroll + l], top = y + l * rh, mid = top + P(1) + rh / 2;
        const bool got = dates[i][0] != 0;
        if (l > 0) launcher_rrect(x + P(12), top + P(1), w - P(24), 1, SEPARATOR, 0, 1);
        // With an icon, an earned achievement is drawn in colour with a check badge at the icon's
        // lower right. An unearned one is drawn in grey at 45% opacity. Without an icon, a plain
        // circle stands in.
        if (L.ach_icon[i][0]) {
            const int s = L.ach_icon[i][0]->width;
            if (got) {
                launcher_blit(L.ach_icon[i][0], x + P(8), mid - s / 2, 1);
                circle(x + P(40), mid + P(13), (float)P(7), ACCENT);
                launcher_text("✓", L.f_small, WHITE, x + P(33), mid + P(13) - P(7), P(14), P(14),
                              T_CENTER | T_VCENTER);
            } else {
                launcher_blit(L.ach_icon[i][1], x + P(8), mid - s / 2, 0.45f);
            }
        } else if (got) {
            circle(x + P(26), mid, (float)P(11), ACCENT);
            launcher_text("✓", L.f_btn, WHITE, x + P(15), mid - P(11), P(22), P(22), T_CENTER | T_VCENTER);
        } else {
            circle(x + P(26), mid, (float)P(11), GREY_CIRCLE);
            circle(x + P(26), mid, (float)P(4), 0x55555F);
        }
        launcher_text(list[i].title, L.f_card, got ? TEXT : DIM, x + P(48), top + P(1) + P(5), w - P(200),
                      P(22), T_VCENTER | T_CUT_END);
        launcher_text(list[i].description, L.f_small, got ? DIM : FAINT, x + P(48), top + P(1) + P(25),
                      w - P(64), P(18), T_VCENTER | T_CUT_END);
        if (got)
            launcher_text(dates[i], L.f_small, FAINT, x, top + P(1) + P(5), w - P(16), P(22),
                          T_RIGHT | T_VCENTER);
    }
    if (count > 6) {
        // The thumb's height is the visible share of the track, 6 / count. Its top moves through
        // the free track in proportion to the scroll. For example, with a 288-pixel track and 12
        // achievements, the thumb is 144 tall, and a scroll of 3 puts it 72 pixels down.
        const int track = 6 * rh, T = track * 6 / count;
        const int top = y + P(4) + L.ach_scroll * (track - T) / (count - 6);
        launcher_rrect(x + w - P(7) - P(4), top, P(4), T - P(8), 0x4A4A54, (float)P(2), 1);
    }
}

void about_page() {
    launcher_state &L = s_launcher;
    const int x = P(220), w = CW();
    launcher_text("Vellumoor Recomp", L.f_head, TEXT, x, P(296), w, P(32), T_VCENTER);
    char version[32];
    snprintf(version, sizeof version, "Version %s", LAUNCHER_VERSION);
    launcher_text(version, L.f_body, DIM, x, P(296), w, P(32), T_RIGHT | T_VCENTER);
    const char *about =
        "Vellumoor Recomp is an unofficial port of Vellumoor for Android, made by static recompilation. The "
        "game's "
        "ARM64 code is taken from your own APK and translated and compiled for this computer the first time "
        "you "
        "install the game. No game code, levels, art or sound come with this program, only the game's icon.";
    const int py = P(296 + 42);
    // The paragraph's height comes from its wrapped line count at this width, so the buttons below
    // always start after its last line.
    const int lines = launcher_text_lines(about, L.f_body, w);
    const int ph = (int)ceilf((float)lines * rt_font_line_height(L.f_body));
    launcher_text(about, L.f_body, TEXT, x, py, w, ph, T_WRAP);
    int y = py + ph + P(18);
    launcher_button(303, "Game folder", x, y, P(150), P(32), true, false);
    launcher_button(304, "Screenshots", x + P(160), y, P(150), P(32), true, false);
    launcher_button(306, "Log file", x + P(320), y, P(150), P(32), true, false);
    launcher_button(307, "Licenses", x + P(480), y, P(150), P(32), true, false);
    y += P(46);
    // Refreshing the banner needs an installed game with no rebuild pending. It is disabled while
    // a refresh is already running.
    launcher_button(308, L.grabbing ? "Refreshing banner…" : "Refresh banner art", x, y, P(230), P(32),
                    rt_game_installed() && !rt_game_needs_rebuild() && !L.grabbing, false);
    launcher_text("Takes the banner from the game's title screen again.", L.f_small, DIM, x + P(246), y,
                  w - P(246), P(32), T_VCENTER | T_CUT_END);
    y += P(46);
    // This offers the same update action, id 309, as the Play page's card. While updating it stays
    // visible but disabled.
    if (update_offered())
        launcher_button(309, L.updating ? "Updating…" : "Update now", x, y, P(230), P(32),
                        !L.updating && !L.installing, true);
    else
        launcher_button(310, L.checking ? "Checking…" : "Check for updates", x, y, P(230), P(32), !L.checking,
                        false);
    char status[256];
    launcher_update_status(status, sizeof status);
    launcher_text(status, L.f_small, DIM, x + P(246), y, w - P(246), P(32), T_VCENTER | T_CUT_END);
    launcher_text(
        "Vellumoor is the property of Orin Games. This project is neither affiliated with nor endorsed by "
        "Orin Games. Built with SDL3, LLVM/Clang, Python, FFmpeg, ANGLE and the Inter font.",
        L.f_small, DIM, x, y + P(52), w, P(60), T_WRAP);
}

} // namespace

// Both variants of every slot are freed and nulled. Resetting ach_icon_px to -1 makes the size
// check in make_icons fail, so the next Achievements paint rebuilds the icons.
void launcher_ach_icons_free() {
    for (auto &pair : s_launcher.ach_icon) {
        rt_image_free(pair[0]);
        rt_image_free(pair[1]);
        pair[0] = pair[1] = nullptr;
    }
    s_launcher.ach_icon_px = -1;
}

void launcher_game_label(char *out, size_t size) {
    char path[OS_PATH_MAX];
    // The default name is written first, so out holds a label on every path, including an
    // unreadable or malformed stamp file.
    snprintf(out, size, "Vellumoor");
    char *text = os_read_file(rt_game_path(path, RT_GAME_STAMP), nullptr);
    if (!text) return;
    // After the "game" key, the next quoted string is taken as the name. For example, a stamp
    // containing "game": "X" gives X.
    if (const char *key = strstr(text, "\"game\"")) {
        const char *open = strchr(key + 6, '"');
        const char *close = open ? strchr(open + 1, '"') : nullptr;
        // close - open - 1 is the length of the quoted value. Values longer than 127 bytes leave
        // the default in place.
        if (close && close - open - 1 <= 127) snprintf(out, size, "%.*s", (int)(close - open - 1), open + 1);
    }
    free(text);
}

void launcher_paint_page() {
    // The page numbers follow PAGE_NAMES in the painter, so side-bar entry i opens page i. Any
    // other value draws an empty page area.
    switch (s_launcher.page) {
    case 0:
        play_page();
        break;
    case 1:
        display_page();
        break;
    case 2:
        graphics_page();
        break;
    case 3:
        gameplay_page();
        break;
    case 4:
        controls_page();
        break;
    case 5:
        saves_page();
        break;
    case 6:
        achievements_page();
        break;
    case 7:
        about_page();
        break;
    default:
        break;
    }
}
