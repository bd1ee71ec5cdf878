// The launcher's commands: the hit test, what a click on each control does, the drop-down lists'
// values, the switches and the slider, Play, Save, the APK dialog, backups and folders, the two
// message helpers; and moving a visible focus with the keyboard or a controller alone.
#include "launcher/launcher_internal.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "extras/extras.h"
#include "os/os.h"

namespace {

// Turns clicks, keys and controller input into changes of the launcher's shared state
// `s_launcher`, chiefly the settings copy `opt`, which `launcher_unsaved` compares with
// `opt_saved`. Each control is known by the id it registered in the hit list while painting, and
// `launcher_click` dispatches on that id, so the keyboard and pad paths reach the same actions by
// clicking the focused control. The drop-down lists read and write settings through fixed tables
// indexed by entry, except the renderer list, which is counted from what the system offers.
// Keyboard and controller focus walks the hit list in paint order, so it follows whatever the last
// paint registered.
struct window_size {
    int32_t width, height;
    const char *label;
};
// Entries of list 0 in menu order; the count of 8 must match DROP_COUNT[0] and the loop bound in
// `launcher_drop_get`.
constexpr window_size WINDOW_SIZES[] = {
    {1280, 720, "1280 × 720"},          {1600, 900, "1600 × 900"},   {1920, 1080, "1920 × 1080"},
    {2560, 1080, "2560 × 1080 (21:9)"}, {2560, 1440, "2560 × 1440"}, {3440, 1440, "3440 × 1440 (21:9)"},
    {3840, 1080, "3840 × 1080 (32:9)"}, {3840, 2160, "3840 × 2160"}};
// Paired by index with MSAA_LABELS: entry 2 stores 4 and shows "4× MSAA".
constexpr int32_t MSAA[] = {0, 2, 4, 8};
constexpr const char *MSAA_LABELS[] = {"Off", "2× MSAA", "4× MSAA", "8× MSAA"};
// Shown as percentages; a stored scale not in the table reads back as entry 2, which is 100.
constexpr int32_t SCALES[] = {50, 75, 100, 125, 150, 200};
constexpr const char *FILTER_LABELS[] = {"Smooth", "Crisp pixels"};
// Paired by index with BACKUP_LABELS; an unlisted stored count reads back as entry 2 (keep 10).
constexpr int32_t BACKUPS[] = {0, 5, 10, 20};
constexpr const char *BACKUP_LABELS[] = {"Off", "Keep 5", "Keep 10", "Keep 20"};
// Entries per list; the renderers (list 1) are counted from what this system offers.
constexpr int DROP_COUNT[6] = {8, 0, 4, 6, 2, 4};

// The entry-th renderer this system offers; null past the end.
const os_renderer *offered_renderer(int entry) {
    // `entry` counts down only on renderers that are available, so unavailable ones are skipped:
    // if only renderers 0 and 2 are available, entry 1 returns OS_RENDERERS[2].
    for (int i = 0; i < OS_RENDERER_COUNT; i++)
        if (os_renderer_available(OS_RENDERERS[i].name) && entry-- == 0) return &OS_RENDERERS[i];
    return nullptr;
}

// Position of the first element equal to `v`, or `fallback` when the stored value is none of the
// table's values.
template <typename T, size_t N> int index_of(const T (&values)[N], T v, int fallback) {
    for (size_t i = 0; i < N; i++)
        if (values[i] == v) return (int)i;
    return fallback;
}

// Does nothing unless the text field is being edited; stopping SDL text input ends text events for
// the field.
void end_edit() {
    if (!s_launcher.edit_focus) return;
    s_launcher.edit_focus = false;
    SDL_StopTextInput(s_launcher.win);
}

// SDL's file dialog callback, which may run on another thread, so it only posts events and copies
// the strings. A null list means the dialog failed (the error text goes with EV_NO_DIALOG); an
// empty list means the user cancelled.
void file_chosen(void *, const char *const *files, int) {
    if (!files) {
        launcher_post(EV_NO_DIALOG, 0, SDL_strdup(SDL_GetError()));
        return;
    }
    if (!files[0]) return; // cancelled
    launcher_post(EV_FILE_CHOSEN, 0, SDL_strdup(files[0]));
}

// Opens a folder in the file browser, or a file with its application; where the system has
// nothing to open it with, says where it is instead.
void open_or_show(const char *path, bool folder) {
    // On success nothing more is shown; on failure the reason is logged and the user is told the
    // path instead.
    if (folder ? os_open_folder(path) : os_open_file(path)) return;
    rt_log("launcher: cannot open %s: %s", path, SDL_GetError());
    char text[OS_PATH_MAX + 128];
    snprintf(text, sizeof text, "Nothing on this system opens %s. You find it here:\n\n%s",
             folder ? "folders" : "this file", path);
    launcher_tell(SDL_MESSAGEBOX_INFORMATION, "Vellumoor Recomp", text);
}

void open_data_folder(const char *name) {
    char path[OS_PATH_MAX];
    // The folder is taken under os_data_dir(), not under the game folder.
    open_or_show(os_join(path, sizeof path, os_data_dir(), name, nullptr), true);
}

// ---- keyboard and controller focus ----

// The focusable controls in paint order (which is reading order: side bar, then the page top to
// bottom), each id once.
int focus_order(int *ids, int max) {
    // Ids 400 to 463 are entries of the open list (launcher_click applies id - 400) and are
    // skipped along with id 499. One control may register several rectangles, so repeated ids are
    // kept only at their first place.
    int n = 0;
    for (int i = 0; i < s_launcher.n_hits && n < max; i++) {
        const int id = s_launcher.hits[i].id;
        if (id == 499 || (id >= 400 && id <= 463)) continue;
        bool seen = false;
        for (int j = 0; j < n && !seen; j++)
            seen = ids[j] == id;
        if (!seen) ids[n++] = id;
    }
    return n;
}

int initial_focus() {
    // Play (id 20) on page 0 when it is on screen; otherwise the side-bar tab of the current page,
    // whose id is page + 1.
    if (s_launcher.page == 0 && launcher_hit_find(20)) return 20;
    return s_launcher.page + 1;
}

void show_focus() {
    launcher_state &L = s_launcher;
    // The old focus is kept only if it was already shown and its control still exists after the
    // last paint.
    if (!L.focus_shown || !launcher_hit_find(L.focus)) L.focus = initial_focus();
    L.focus_shown = true;
    L.need_redraw = true;
}

void move_focus(int step) {
    launcher_state &L = s_launcher;
    int ids[LAUNCHER_MAX_HITS];
    const int n = focus_order(ids, LAUNCHER_MAX_HITS);
    if (n == 0) return;
    // Kept between calls so a vanished control (after a page change) can be replaced: with last_at
    // 3, forward lands on index 3, the control now in its place, and back lands on 2.
    static int last_at; // where the focus was in the order, for a control that has gone since
    int at = -1;
    for (int i = 0; i < n; i++)
        if (ids[i] == L.focus) at = i;
    if (at >= 0)
        at = (at + step + n) % n;
    else // the next control is the one that took its place
        at = ((step > 0 ? last_at : last_at - 1) % n + n) % n;
    last_at = at;
    L.focus = ids[at];
    // Moving the focus away ends any text edit, so keys stop going into the field.
    end_edit();
    L.need_redraw = true;
    launcher_trace("focus %d", L.focus);
}

// Up or down on a focused list scrolls it before the focus leaves it; true when it scrolled.
bool scroll_focused(int step) {
    launcher_state &L = s_launcher;
    // The saves list shows seven rows, ids 210 to 216, and scrolls only from the edge rows: with
    // 10 saves the scroll stops at 3, where row 6 shows the tenth save.
    if (L.page == 5 && L.focus >= 210 && L.focus <= 216) {
        const int row = L.focus - 210;
        if (step > 0 && row == 6 && L.saves_scroll + 7 < L.saves_count) {
            L.saves_scroll++;
            return true;
        }
        if (step < 0 && row == 0 && L.saves_scroll > 0) {
            L.saves_scroll--;
            return true;
        }
    }
    // The achievements list is one control (id 210) showing six rows; the count is capped like the
    // list itself, and with six or fewer entries `count - 6` is not above zero, so it never
    // scrolls.
    if (L.page == 6 && L.focus == 210) {
        int count = 0;
        rt_achievements(&count);
        if (count > LAUNCHER_MAX_ACHIEVEMENTS) count = LAUNCHER_MAX_ACHIEVEMENTS;
        if (step > 0 && L.ach_scroll < count - 6) {
            L.ach_scroll++;
            return true;
        }
        if (step < 0 && L.ach_scroll > 0) {
            L.ach_scroll--;
            return true;
        }
    }
    return false;
}

void activate_focus() {
    launcher_state &L = s_launcher;
    const launcher_hit *h = launcher_hit_find(L.focus);
    // The slider is left out because a click at its centre would set the volume to the midpoint;
    // it moves with Left and Right instead.
    if (!h || L.focus == 120) return;
    // Acts as a mouse click at the horizontal centre of the control's rectangle.
    launcher_click(L.focus, (h->x0 + h->x1) / 2);
}

// Backs out one level; false when there was nothing to leave.
bool back_out() {
    launcher_state &L = s_launcher;
    if (L.drop_open >= 0) {
        L.drop_open = -1;
    } else if (L.capturing >= 0) {
        L.capturing = -1;
    } else if (L.edit_focus) {
        end_edit();
    } else if (L.focus_shown && !(L.focus >= 1 && L.focus <= LAUNCHER_PAGES)) {
        L.focus = L.page + 1;
    } else {
        return false;
    }
    L.need_redraw = true;
    return true;
}

enum { NAV_UP, NAV_DOWN, NAV_LEFT, NAV_RIGHT };

void navigate(int dir) {
    launcher_state &L = s_launcher;
    // While a list is open, Up and Down change its entry and apply it at once; past either end
    // nothing changes, and Left and Right only redraw.
    if (L.drop_open >= 0) {
        if (dir == NAV_UP || dir == NAV_DOWN) {
            const int entry = launcher_drop_get(L.drop_open) + (dir == NAV_DOWN ? 1 : -1);
            if (entry >= 0 && entry < launcher_drop_count(L.drop_open))
                launcher_drop_apply(L.drop_open, entry);
        }
        L.need_redraw = true;
        return;
    }
    // The first move only makes the focus visible; it does not also step.
    if (!L.focus_shown) {
        show_focus();
        return;
    }
    if (L.focus == 120 && (dir == NAV_LEFT || dir == NAV_RIGHT)) {
        // The slider moves in steps of 5, clamped to 0..100.
        int v = L.opt.volume + (dir == NAV_RIGHT ? 5 : -5);
        L.opt.volume = v < 0 ? 0 : v > 100 ? 100 : v;
        L.need_redraw = true;
        return;
    }
    const int step = dir == NAV_UP || dir == NAV_LEFT ? -1 : 1;
    // Up and Down scroll a focused list before they move the focus out of it.
    if ((dir == NAV_UP || dir == NAV_DOWN) && scroll_focused(step)) {
        L.need_redraw = true;
        return;
    }
    move_focus(step);
}

void switch_page(int step) {
    launcher_state &L = s_launcher;
    L.drop_open = -1;
    // Wraps: from page 0 a step of -1 goes to the last page.
    const int page = (L.page + step + LAUNCHER_PAGES) % LAUNCHER_PAGES;
    launcher_click(page + 1, 0);
    // The focus follows to the new tab only when the focus is visible.
    if (L.focus_shown) L.focus = page + 1;
}

} // namespace

// The renderer list is recounted on each call from the available renderers; an unknown list has no
// entries.
int launcher_drop_count(int list) {
    if (list == 1) {
        int n = 0;
        while (offered_renderer(n))
            n++;
        return n;
    }
    return list >= 0 && list < 6 ? DROP_COUNT[list] : 0;
}

// Returns the entry showing the current setting, or 0 (or the table's fallback) when the setting
// matches no entry.
int launcher_drop_get(int list) {
    const rt_settings &o = s_launcher.opt;
    switch (list) {
    case 0:
        for (int i = 0; i < 8; i++)
            if (WINDOW_SIZES[i].width == o.width && WINDOW_SIZES[i].height == o.height) return i;
        return 0;
    case 1:
        // The loop's condition declares `r`, so it ends at the first null from offered_renderer.
        for (int i = 0; const os_renderer *r = offered_renderer(i); i++)
            if (!strcmp(o.renderer, r->name)) return i;
        return 0;
    case 2:
        return index_of(MSAA, o.msaa, 0);
    case 3:
        return index_of(SCALES, o.render_scale, 2);
    case 4:
        return o.pixel_filter != 0 ? 1 : 0;
    case 5:
        return index_of(BACKUPS, o.save_backups, 2);
    default:
        return 0;
    }
}

void launcher_drop_apply(int list, int entry) {
    rt_settings &o = s_launcher.opt;
    // Out-of-range entries are ignored, which also keeps offered_renderer from returning null to
    // the dereference below.
    if (entry < 0 || entry >= launcher_drop_count(list)) return;
    switch (list) {
    case 0:
        o.width = WINDOW_SIZES[entry].width;
        o.height = WINDOW_SIZES[entry].height;
        break;
    case 1:
        // Clears the whole buffer so no bytes of a longer old name remain after the new one.
        memset(o.renderer, 0, sizeof o.renderer);
        snprintf(o.renderer, sizeof o.renderer, "%s", offered_renderer(entry)->name);
        break;
    case 2:
        o.msaa = MSAA[entry];
        break;
    case 3:
        o.render_scale = SCALES[entry];
        break;
    case 4:
        // The entry index is the stored value: 0 for Smooth, 1 for Crisp pixels.
        o.pixel_filter = entry;
        break;
    case 5:
        o.save_backups = BACKUPS[entry];
        break;
    default:
        break;
    }
    s_launcher.need_redraw = true;
}

// `entry` must be below launcher_drop_count(list); only the renderer list checks it, and an
// unknown list gives an empty label.
void launcher_drop_label(int list, int entry, char *out, size_t size) {
    const char *label = "";
    switch (list) {
    case 0:
        label = WINDOW_SIZES[entry].label;
        break;
    case 1:
        if (const os_renderer *r = offered_renderer(entry)) label = r->label;
        break;
    case 2:
        label = MSAA_LABELS[entry];
        break;
    case 3:
        // Scales have no label table: 125 becomes "125%".
        snprintf(out, size, "%d%%", SCALES[entry]);
        return;
    case 4:
        label = FILTER_LABELS[entry];
        break;
    case 5:
        label = BACKUP_LABELS[entry];
        break;
    default:
        break;
    }
    snprintf(out, size, "%s", label);
}

// Indices 0 to 6 match switch ids 80 to 86 in this order; any other index gives the fullscreen
// field.
int32_t *launcher_toggle_ptr(int index) {
    rt_settings &o = s_launcher.opt;
    int32_t *const fields[7] = {&o.fullscreen,         &o.fullscreen_exclusive, &o.vsync, &o.timer,
                                &o.achievement_toasts, &o.hide_cursor,          &o.rumble};
    return fields[index >= 0 && index < 7 ? index : 0];
}

// True when any setting listed here, the renderer, the Discord client id or any key or pad binding
// differs from the saved copy.
bool launcher_unsaved() {
    const rt_settings &a = s_launcher.opt, &b = s_launcher.opt_saved;
    static constexpr int32_t rt_settings::*const INTS[] = {
        &rt_settings::width,        &rt_settings::height,
        &rt_settings::fullscreen,   &rt_settings::fullscreen_exclusive,
        &rt_settings::vsync,        &rt_settings::max_fps,
        &rt_settings::msaa,         &rt_settings::render_scale,
        &rt_settings::pixel_filter, &rt_settings::remember_position,
        &rt_settings::win_x,        &rt_settings::win_y,
        &rt_settings::volume,       &rt_settings::rumble,
        &rt_settings::hide_cursor,  &rt_settings::timer,
        &rt_settings::save_backups, &rt_settings::achievement_toasts};
    for (int32_t rt_settings::*field : INTS)
        if (a.*field != b.*field) return true;
    if (strcmp(a.renderer, b.renderer) || strcmp(a.discord_client_id, b.discord_client_id)) return true;
    for (int i = 0; i < RT_ACTION_COUNT; i++)
        if (strcmp(a.key[i], b.key[i]) || strcmp(a.key2[i], b.key2[i]) || strcmp(a.pad[i], b.pad[i]))
            return true;
    return false;
}

// Searches from the last rectangle added, so the one painted on top wins where rectangles overlap;
// 0 means no control there.
int launcher_hit_at(int x, int y) {
    for (int i = s_launcher.n_hits - 1; i >= 0; i--) {
        const launcher_hit &h = s_launcher.hits[i];
        if (x >= h.x0 && x < h.x1 && y >= h.y0 && y < h.y1) return h.id;
    }
    return 0;
}

// The track is the slider's rectangle inset by 10 scaled pixels at each end. With x0 100, x1 320
// and a scale of 1, the start is 110, the width 200, and x 210 gives 50. A width of 1 stands in
// when the track has none, avoiding division by zero.
void launcher_set_volume_from_x(int x) {
    const launcher_hit *h = launcher_hit_find(120);
    const int x0 = h ? h->x0 : 0, x1 = h ? h->x1 : 0;
    const int start = x0 + launcher_px(10);
    int width = (x1 - x0) - launcher_px(20);
    if (width <= 0) width = 1;
    long v = lround((double)(x - start) * 100.0 / width);
    s_launcher.opt.volume = (int32_t)(v < 0 ? 0 : v > 100 ? 100 : v);
    s_launcher.need_redraw = true;
}

void launcher_save() {
    rt_settings_save(s_launcher.opt);
    // Copying after writing makes launcher_unsaved report false until the next change.
    s_launcher.opt_saved = s_launcher.opt;
    launcher_trace("saved");
}

bool launcher_can_play() {
    return rt_game_installed() && !rt_game_needs_rebuild() && !s_launcher.installing && !s_launcher.updating;
}

// Settings are saved before quitting, so the game starts with what the launcher shows.
void launcher_play() {
    launcher_state &L = s_launcher;
    if (!launcher_can_play()) return;
    launcher_save();
    L.play_requested = true;
    launcher_quit_now();
}

// Returns 1 for Yes, 0 for No and -1 for Cancel. Without `cancel` only Yes and No are shown and No
// takes Escape; if the box cannot be shown the answer is 0.
int launcher_ask(const char *title, const char *text, bool cancel) {
    const SDL_MessageBoxButtonData buttons[3] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {cancel ? 0u : (unsigned)SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, -1, "Cancel"},
    };
    SDL_MessageBoxData box;
    SDL_zero(box);
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.window = s_launcher.win;
    box.title = title;
    box.message = text;
    box.numbuttons = cancel ? 3 : 2;
    box.buttons = buttons;
    launcher_trace("ask %s: %s", title, text);
    int answer = 0;
    if (!SDL_ShowMessageBox(&box, &answer)) answer = 0;
    launcher_trace("answer %d", answer);
    s_launcher.need_redraw = true;
    return answer;
}

bool launcher_tell(uint32_t flags, const char *title, const char *text) {
    launcher_trace("tell %s: %s", title, text);
    if (SDL_ShowSimpleMessageBox(flags, title, text, s_launcher.win)) return true;
    // No box on this system (Wayland without zenity): the status line keeps the first line.
    char first[128];
    // Keeps only the text before the first newline, cut to 127 characters.
    snprintf(first, sizeof first, "%.*s", (int)strcspn(text, "\n"), text);
    launcher_say(first);
    return false;
}

void launcher_say(const char *text) {
    snprintf(s_launcher.flash, sizeof s_launcher.flash, "%s", text);
    // The message stays for 3.5 seconds.
    s_launcher.flash_until = SDL_GetTicks() + 3500;
    s_launcher.need_redraw = true;
    launcher_trace("say %s", text);
}

void launcher_list_saves() {
    launcher_state &L = s_launcher;
    L.saves_count = rt_saves_list(L.saves_names, LAUNCHER_MAX_SAVES);
    // Keeps the selection within the new list; with no saves it becomes -1, no selection.
    if (L.saves_sel >= L.saves_count) L.saves_sel = L.saves_count - 1;
}

void launcher_click(int id, int x) {
    launcher_state &L = s_launcher;
    // While a list is open a click only closes it, applying the entry when the click was on one of
    // its rows.
    if (L.drop_open >= 0) {
        if (id >= 400 && id <= 463) launcher_drop_apply(L.drop_open, id - 400);
        L.drop_open = -1;
        L.need_redraw = true;
        return;
    }
    // A click anywhere except the text field (id 25) ends editing.
    if (L.edit_focus && id != 25) end_edit();
    char path[OS_PATH_MAX];
    if (id >= 1 && id <= LAUNCHER_PAGES) {
        L.page = id - 1;
        L.capturing = -1;
        // Opening the saves page (id 6, page 5) reads the save list afresh.
        if (id == 6) launcher_list_saves();
    } else if (id == 20) {
        launcher_play();
    } else if (id == 21) {
        launcher_save();
        launcher_say("Settings saved");
    } else if (id == 22) {
        if (launcher_confirm_quit()) launcher_quit_now();
    } else if (id == 23) {
        // When the installed build needs a rebuild and its APK is still in the game folder, that
        // APK is installed again without asking for a file.
        if (rt_game_installed() && rt_game_needs_rebuild() && os_exists(rt_game_path(path, RT_GAME_APK))) {
            launcher_start_install(path);
        } else {
            static const SDL_DialogFileFilter filters[2] = {{"Android package (*.apk)", "apk"},
                                                            {"All files", "*"}};
            launcher_trace("file-dialog");
            SDL_ShowOpenFileDialog(file_chosen, nullptr, L.win, filters, 2, nullptr, false);
        }
    } else if (id == 25) {
        if (!L.edit_focus) {
            L.edit_focus = true;
            SDL_StartTextInput(L.win);
        }
    } else if (id >= 40 && id <= 45) {
        const launcher_hit *h = launcher_hit_find(id);
        L.drop_x = h ? h->x0 : 0;
        L.drop_y = h ? h->y0 : 0;
        L.drop_w = h ? h->x1 - h->x0 : 0;
        L.drop_open = id - 40;
    } else if (id >= 80 && id <= 86) {
        int32_t *field = launcher_toggle_ptr(id - 80);
        *field = *field ? 0 : 1;
    } else if (id == 120) {
        L.slider_drag = true;
        launcher_set_volume_from_x(x);
    } else if (id >= 140 && id <= 169) {
        // Binding cells come in rows of three columns per action: id 146 is row 2, column 0.
        L.capturing = (id - 140) / 3;
        L.capture_col = (id - 140) % 3;
        end_edit();
    } else if (id == 200) {
        // Replaces every binding with the defaults in rt_action_bindings; the change is unsaved
        // until Save.
        for (int i = 0; i < RT_ACTION_COUNT; i++) {
            const rt_action_binding &b = rt_action_bindings[i];
            memset(L.opt.key[i], 0, RT_BINDING_SIZE);
            memset(L.opt.key2[i], 0, RT_BINDING_SIZE);
            memset(L.opt.pad[i], 0, RT_BINDING_SIZE);
            snprintf(L.opt.key[i], RT_BINDING_SIZE, "%s", b.key);
            snprintf(L.opt.key2[i], RT_BINDING_SIZE, "%s", b.key2);
            snprintf(L.opt.pad[i], RT_BINDING_SIZE, "%s", b.pad);
        }
    } else if (id >= 210 && id <= 225) {
        // Rows are relative to the scroll: row 2 with the list scrolled by 3 selects save 5.
        if (L.page == 5) L.saves_sel = L.saves_scroll + id - 210;
    } else if (id == 300) {
        if (L.saves_sel >= 0 && L.saves_sel < L.saves_count) {
            char text[256];
            snprintf(text, sizeof text,
                     "Restore the backup from %s?\n\nYour current save is backed up first.",
                     L.saves_names[L.saves_sel]);
            // Restores only on Yes; afterwards the list is reread and the selection cleared.
            if (launcher_ask("Saves", text, false) == 1) {
                launcher_say(rt_saves_restore(L.saves_names[L.saves_sel])
                                 ? "Backup restored"
                                 : "The backup could not be restored");
                launcher_list_saves();
                L.saves_sel = -1;
            }
        }
    } else if (id == 301) {
        rt_saves_backup(0);
        launcher_list_saves();
        launcher_say("Backed up");
    } else if (id == 302) {
        open_or_show(rt_game_path(path, RT_GAME_BACKUPS), true);
    } else if (id == 303) {
        open_or_show(os_game_dir(), true);
    } else if (id == 304) {
        open_data_folder("screenshots");
    } else if (id == 305) {
        // The game folder is made first so the icons folder can be opened within it, and the
        // loaded icons are then dropped.
        os_mkdir(os_game_dir());
        open_or_show(rt_game_path(path, "achievement-icons"), true);
        launcher_ach_icons_free();
    } else if (id == 306) {
        if (os_exists(rt_game_path(path, RT_GAME_LOG)))
            open_or_show(path, false);
        else
            launcher_say("No log yet: it is written when you play");
    } else if (id == 307) {
        os_join(path, sizeof path, os_exe_dir(), "licenses", nullptr);
        if (os_exists(path))
            open_or_show(path, true);
        else
            launcher_say("No licenses folder in this build");
    } else if (id == 308) {
        launcher_start_title_grab();
    } else if (id == 309) {
        launcher_start_update();
    } else if (id == 310) {
        launcher_start_update_check();
    }
    L.need_redraw = true;
}

// ---- keyboard and controller navigation ----

const char *launcher_enter_action() {
    // Gives the word for the Enter hint, or null when Enter has no action to show.
    launcher_state &L = s_launcher;
    // In the order the key handler tries them.
    if (L.capturing >= 0) return nullptr; // Return becomes the binding, or waits for a button
    if (L.drop_open >= 0) return "Close list";
    if (L.edit_focus) return "Done";
    if (L.focus_shown) {
        const int id = L.focus;
        if (!launcher_hit_find(id) || id == 120) return nullptr; // the slider moves with Left and Right
        static constexpr struct {
            int from, to;
            const char *word;
        } WORDS[] = {{1, LAUNCHER_PAGES, "Open page"}, {20, 20, "Play"},     {21, 21, "Save"},
                     {22, 22, "Quit"},                 {25, 25, "Edit"},     {40, 45, "Open list"},
                     {80, 86, "Switch"},               {140, 169, "Change"}, {210, 225, "Select"}};
        for (const auto &w : WORDS)
            if (id >= w.from && id <= w.to) return id >= 210 && L.page != 5 ? nullptr : w.word;
        return "Press"; // the other buttons
    }
    // With no visible focus Enter plays, when the game can be played.
    return launcher_can_play() ? "Play" : nullptr;
}

// Returns whether the key was used. Tab always is, revealing the focus first; the other keys act
// only once the focus is visible, and Escape counts only if back_out left something.
bool launcher_nav_key(int key, bool shift) {
    launcher_state &L = s_launcher;
    if (key == SDLK_TAB) {
        if (!L.focus_shown)
            show_focus();
        else
            move_focus(shift ? -1 : 1);
        return true;
    }
    if (!L.focus_shown) return false;
    switch (key) {
    case SDLK_UP:
        navigate(NAV_UP);
        return true;
    case SDLK_DOWN:
        navigate(NAV_DOWN);
        return true;
    case SDLK_LEFT:
        navigate(NAV_LEFT);
        return true;
    case SDLK_RIGHT:
        navigate(NAV_RIGHT);
        return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        activate_focus();
        return true;
    case SDLK_ESCAPE:
        return back_out();
    default:
        return false;
    }
}

void launcher_nav_pad_button(int button) {
    launcher_state &L = s_launcher;
    // While a key binding is being captured the pad can only leave it with East.
    if (L.capturing >= 0) { // a key binding cannot come from the pad: east leaves it
        if (button == SDL_GAMEPAD_BUTTON_EAST) back_out();
        return;
    }
    switch (button) {
    case SDL_GAMEPAD_BUTTON_DPAD_UP:
        navigate(NAV_UP);
        break;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN:
        navigate(NAV_DOWN);
        break;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT:
        navigate(NAV_LEFT);
        break;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT:
        navigate(NAV_RIGHT);
        break;
    case SDL_GAMEPAD_BUTTON_SOUTH:
        // South with a list open closes it; the entry chosen with the D-pad was already applied.
        if (L.drop_open >= 0) {
            L.drop_open = -1;
            L.need_redraw = true;
        } else if (!L.focus_shown) {
            show_focus();
        } else {
            activate_focus();
        }
        break;
    case SDL_GAMEPAD_BUTTON_EAST:
        back_out();
        break;
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER:
        switch_page(-1);
        break;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER:
        switch_page(1);
        break;
    case SDL_GAMEPAD_BUTTON_START:
        launcher_play();
        break;
    default:
        break;
    }
}

void launcher_nav_pad_axis(int axis, int value) {
    // One held direction per stick axis, so a push is acted on once rather than on every axis
    // event.
    static int held[2]; // left stick x and y: -1, 0 or 1
    if (axis != SDL_GAMEPAD_AXIS_LEFTX && axis != SDL_GAMEPAD_AXIS_LEFTY) return;
    int &h = held[axis == SDL_GAMEPAD_AXIS_LEFTY];
    // Past ±16000 the stick is pushed, within ±8000 it is released, and in between the last state
    // is kept: 20000 then 12000 stays pushed and moves only once.
    const int dir = value > 16000 ? 1 : value < -16000 ? -1 : (value > -8000 && value < 8000) ? 0 : h;
    if (dir == h) return;
    h = dir;
    if (!dir) return;
    // Records that the pad was the last input used.
    s_launcher.pad_last = true;
    if (axis == SDL_GAMEPAD_AXIS_LEFTY)
        navigate(dir > 0 ? NAV_DOWN : NAV_UP);
    else
        navigate(dir > 0 ? NAV_RIGHT : NAV_LEFT);
}

void launcher_draw_focus() {
    launcher_state &L = s_launcher;
    if (!L.focus_shown || L.drop_open >= 0) return;
    const launcher_hit *h = launcher_hit_find(L.focus);
    if (!h) return;
    // The ring is `t` thick and stands `g` outside the control on every side: a control from x 100
    // to 200 at scale 1 gives a ring from 96, 108 wide.
    const int t = launcher_px(2), g = launcher_px(2);
    const int x = h->x0 - g - t, y = h->y0 - g - t, w = h->x1 - h->x0 + 2 * (g + t),
              hh = h->y1 - h->y0 + 2 * (g + t);
    constexpr uint32_t RING = 0x6FD24C;
    // Four bars make the ring: top and bottom at full width, then the sides between them.
    launcher_rrect(x, y, w, t, RING, 0, 1);
    launcher_rrect(x, y + hh - t, w, t, RING, 0, 1);
    launcher_rrect(x, y + t, t, hh - 2 * t, RING, 0, 1);
    launcher_rrect(x + w - t, y + t, t, hh - 2 * t, RING, 0, 1);
}
