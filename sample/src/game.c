/* Scenes and rules: the intro film, the title, the world map and the moors. */
#include "game.h"

#define INPUT_DELAY 0.5f  /* seconds a new scene ignores input, so a tap never carries over */
#define STEP_TIME 0.125f  /* seconds per cell */
#define DOWNLOAD_ID 7

static const int DX[4] = {0, 1, 0, -1}, DY[4] = {-1, 0, 1, 0};
static const char *const scene_names[] = {"boot", "intro", "title", "map", "level", "done"};

/* Logs before assigning, so the old scene's name comes first. Zeroing scene_time restarts the
   INPUT_DELAY gate in ready() and the one-time "takes input" log line in game_step. */
static void set_scene(struct game *g, enum scene s) {
    orin_log("scene: %s -> %s (frame %ld)", scene_names[g->scene], scene_names[s], g->frame);
    g->scene = s;
    g->scene_time = 0;
}

static int ready(const struct game *g) { return g->scene_time >= INPUT_DELAY; }

/* Wraps the C string in the libc++ string layout that orin_load_level takes, and frees it once the
   call returns; callers learn the outcome from g->load_ok. */
void game_load_scene_level(struct game *g, const char *file) {
    struct cxx_string s;
    cxx_string_set(&s, file);
    orin_load_level(g, &s);
    cxx_string_free(&s);
}

/* Map nodes in left-to-right order, for stepping through them with keys. */
static int by_x(const void *a, const void *b) {
    /* qsort passes no context, so the comparator reads the nodes of the global g_game rather than
       of the game being sorted. It returns -1, 0 or 1; qsort is not stable, so nodes with equal x
       keep no defined order. */
    const struct level_node *na = &g_game.map.node[*(const int *)a], *nb = &g_game.map.node[*(const int *)b];
    return na->x < nb->x ? -1 : na->x > nb->x;
}

static void enter_title(struct game *g) {
    set_scene(g, SCENE_TITLE);
    game_load_scene_level(g, "title.lvl");
    /* The music starts only when none is on, so coming back from the map does not restart the
       track. */
    if (!g->music_on) music_play(g, "music/moor.ogg");
    g->title_idle = 0;
    save_write(g);
}

static void enter_map(struct game *g) {
    set_scene(g, SCENE_MAP);
    game_load_scene_level(g, "map.lvl");
    /* node_order is rebuilt from the freshly loaded map on each entry, and a selection beyond the
       new node count falls back to node 0. */
    for (int i = 0; i < g->map.n_nodes; i++) g->node_order[i] = i;
    qsort(g->node_order, (size_t)g->map.n_nodes, sizeof g->node_order[0], by_x);
    if (g->sel >= g->map.n_nodes) g->sel = 0;
    g->cam.drag_id = -1;
    award(g, ACH_AWAKEN);
    /* The welcome voice and its award happen once per game, guarded by voice_played. */
    if (!g->voice_played) {
        g->voice_played = 1;
        voice_play(g, "voice/welcome.ogg");
        award(g, ACH_LISTENER);
    }
    /* A download starts only while download_id is still zero. */
    if (!g->download_id) download_start(g, DOWNLOAD_ID);
}

static void start_level(struct game *g, int index) {
    /* Out-of-range indices are ignored before any sound or scene change happens. */
    if (index < 0 || index >= g->map.n_nodes) return;
    sound_play(g, "ui", 0.8f, 1.0f);
    set_scene(g, SCENE_LEVEL);
    g->level_index = index;
    game_load_scene_level(g, g->map.node[index].file);
    /* The scene is already SCENE_LEVEL here; a failed load or a level whose kind is not "moor"
       goes straight back to the map. */
    if (!g->load_ok || strcmp(g->lv.kind, "moor")) {
        orin_log("level %s could not be loaded; back to the map", g->map.node[index].file);
        enter_map(g);
        return;
    }
    /* Both the cell left behind (fx, fy) and the current cell start on the start cell; walk = 1
       means standing still. */
    g->kx = g->fx = g->lv.start_x;
    g->ky = g->fy = g->lv.start_y;
    g->walk = 1;
    g->facing = 1;
    g->path_len = g->path_pos = 0;
    memset(g->lit, 0, sizeof g->lit);
    g->lit_count = g->steps = g->level_bumps = 0;
    g->level_time = 0;
    g->held_dir = -1;
    g->flash = 0;
    g->show_tips = orin_should_show_tips();
    orin_log("tips: orin_should_show_tips answered %d", g->show_tips);
    /* One bit per level index; (entered & 7) == 7 means levels 0, 1 and 2 have all been entered. */
    g->save.entered |= 1u << index;
    if ((g->save.entered & 7) == 7) award(g, ACH_EXPLORER);
    if (g->wind_voice) sound_stop(g, g->wind_voice);
    /* The wind rises over the first seconds of a level (see wind_step). */
    g->wind_voice = sound_loop(g, "wind", 0.0f);
    char event[64];
    /* The event names are 1-based: index 0 gives "level_start_1". */
    snprintf(event, sizeof event, "level_start_%d", index + 1);
    analytics(g, event);
}

static void leave_level(struct game *g) {
    if (g->wind_voice) sound_stop(g, g->wind_voice);
    g->wind_voice = 0;
    enter_map(g);
}

static void restart_level(struct game *g) {
    orin_log("restarting level %d", g->level_index + 1);
    start_level(g, g->level_index);
}

static void bump(struct game *g) {
    g->level_bumps++;
    g->save.bumps++;
    /* A bump cancels any tapped path. The pitch ranges from 0.9 to 0.9 + 0.2 * 0.99 = 1.098. */
    g->path_len = g->path_pos = 0;
    sound_play(g, "block_thud", 0.9f, 0.9f + 0.2f * (float)(rand() % 100) / 100.0f);
    if (g->save.bumps >= 10) award(g, ACH_STUBBORN);
}

static void complete_level(struct game *g) {
    int i = g->level_index;
    /* Rounded to the nearest millisecond: 12.3456 s gives 12345.6 + 0.5, which truncates to 12346. */
    int ms = (int)(g->level_time * 1000.0f + 0.5f);
    int perfect = g->steps == g->lv.par;
    g->done_perfect = perfect;
    g->done_ms = ms;
    orin_level_complete(g, i, g->lit_count, g->lit_count == g->lv.lanterns, g->steps, ms, perfect);
    sound_play(g, "gate", 1.0f, 1.0f);
    if (g->wind_voice) sound_stop(g, g->wind_voice);
    g->wind_voice = 0;
    g->save.completed |= 1u << i;
    /* best_ms of 0 means no record yet, so the first completion always sets it. */
    if (!g->save.best_ms[i] || ms < g->save.best_ms[i]) g->save.best_ms[i] = ms;
    g->save.tips_seen = 1;
    static const int per_level[3] = {ACH_MISTY, ACH_BRAMBLE, ACH_TOWER};
    if (i < 3) award(g, per_level[i]);
    if (g->lit_count == g->lv.lanterns) award(g, ACH_COLLECTOR);
    if (perfect) award(g, ACH_PERFECT);
    if (i == 0 && g->level_time < g->lv.swift) award(g, ACH_SWIFT);
    if (i == 2 && g->level_bumps == 0) award(g, ACH_STEADY);
    if ((g->save.completed & 7) == 7) award(g, ACH_THREEWORLDS);
    char event[64];
    snprintf(event, sizeof event, "level_complete_%d", i + 1);
    analytics(g, event);
    save_write(g);
    /* The scene changes last, after the save is written; arrive() calls this from inside
       game_step, which therefore checks the scene again. */
    set_scene(g, SCENE_DONE);
}

/* Arrival on a cell: lanterns light, the gate opens or stays shut. */
static void arrive(struct game *g) {
    g->steps++;
    g->save.steps++;
    /* The step pitch varies from 0.92 to about 1.078, and each newly lit lantern raises the
       lantern sound by 0.05. */
    sound_play(g, "step", 0.5f, 0.92f + 0.16f * (float)(rand() % 100) / 100.0f);
    if (g->save.steps >= 100) award(g, ACH_WANDERER);
    if (g->save.steps >= 500) award(g, ACH_PILGRIM);
    char c = g->lv.cell[g->ky][g->kx];
    if (c == CELL_LANTERN && !g->lit[g->ky][g->kx]) {
        g->lit[g->ky][g->kx] = 1;
        g->lit_count++;
        g->save.lanterns++;
        sound_play(g, "lantern", 0.9f, 1.0f + 0.05f * g->lit_count);
        orin_log("lantern %d of %d lit", g->lit_count, g->lv.lanterns);
        award(g, ACH_FIRSTLIGHT);
        if (g->save.lanterns >= 10) award(g, ACH_LAMPLIGHTER);
        if (g->save.lanterns >= 25) award(g, ACH_BEACON);
    }
    /* The gate can only be entered once every lantern is lit (see open_way), so reaching it always
       completes the level. */
    if (g->kx == g->lv.gate_x && g->ky == g->lv.gate_y) complete_level(g);
}

/* 1 when the cell in direction d can be entered now; the gate only opens for a keeper who has
 * lit every lantern. */
static int open_way(const struct game *g, int d) {
    int nx = g->kx + DX[d], ny = g->ky + DY[d];
    if (!orin_level_walkable(&g->lv, nx, ny)) return 0;
    /* The gate cell counts as blocked while lit_count is below the level's lantern count. */
    return !(nx == g->lv.gate_x && ny == g->lv.gate_y && g->lit_count < g->lv.lanterns);
}

/* Starts one step in direction d; returns 0 when the way is blocked. */
static int step(struct game *g, int d) {
    int nx = g->kx + DX[d], ny = g->ky + DY[d];
    /* The keeper turns to face d even when the step is refused. */
    g->facing = d;
    if (!open_way(g, d)) {
        /* Bumping into the shut gate sets a 0.6 s flash, which game_step counts down. */
        if (nx == g->lv.gate_x && ny == g->lv.gate_y) g->flash = 0.6f;
        bump(g);
        return 0;
    }
    g->fx = g->kx;
    g->fy = g->ky;
    g->kx = nx;
    g->ky = ny;
    /* walk climbs from 0 back to 1 in game_step, and arrive() runs when it gets there. */
    g->walk = 0;
    return 1;
}

static void walk_to(struct game *g, int tx, int ty) {
    /* The whole path buffer is the step limit. A result of 0 (already there) does nothing, and -1
       (unreachable) bumps. */
    int n = orin_level_path(&g->lv, g->kx, g->ky, tx, ty, g->path, (int)sizeof g->path);
    if (n <= 0) {
        if (n < 0) bump(g);
        return;
    }
    orin_log("walking %d steps to (%d, %d)", n, tx, ty);
    g->path_len = n;
    g->path_pos = 0;
}

void game_start(struct game *g) {
    g->scene = SCENE_BOOT;
    g->held_dir = -1;
    /* A scale and target of 1.0 mean zoomed in; drag_id -1 means no finger is dragging. */
    g->cam.scale = g->cam.target = 1.0f;
    g->cam.drag_id = -1;
}

static void map_toggle_zoom(struct game *g) {
    struct map_camera *c = &g->cam;
    /* Toggles the target between 1.0 and 0.6; zooming back in also recentres the pan. */
    c->target = c->target < 1.0f ? 1.0f : 0.6f;
    c->zoom_changes++;
    if (c->target >= 1.0f) c->x = c->y = 0;
    sound_play(g, "ui", 0.6f, c->target < 1 ? 0.8f : 1.2f);
    orin_log("map zoomed %s", c->target < 1 ? "out" : "in");
    if (c->target < 1) award(g, ACH_CARTOGRAPHER);
}

/* The camera follows the zoom target; exported so that the host can find the camera. */
ORIN_EXPORT void orin_map_camera_update(struct map_camera *cam, float dt) {
    /* Frame-rate independent smoothing: at dt = 1/60, k = 1 - e^-0.167, about 0.15, so the scale
       closes roughly 15% of the remaining gap each frame. */
    float k = 1.0f - expf(-dt * 10.0f);
    cam->scale += (cam->target - cam->scale) * k;
    cam->zoomed_out = cam->target < 1.0f;
}

/* The level's wind fades in over WIND_FADE seconds, then sways in pitch a few times a second. */
#define WIND_VOLUME 0.35f
#define WIND_FADE 1.5f
/* before is the level time at the start of this frame. The volume is set only while before <
   WIND_FADE, so the frame that crosses the fade sets full volume once and later frames leave it
   alone. */
static void wind_step(struct game *g, float before) {
    float t = g->level_time;
    if (!g->wind_voice) return;
    if (before < WIND_FADE) sound_volume(g, g->wind_voice, WIND_VOLUME * (t < WIND_FADE ? t / WIND_FADE : 1.0f));
    /* The pitch changes when t crosses a quarter-second boundary: before 0.74 and t 0.76 give 2
       and 3. */
    if ((int)(t * 4) != (int)(before * 4)) sound_pitch(g, g->wind_voice, 1.0f + 0.08f * sinf(t * 0.9f));
}

void game_step(struct game *g, float dt) {
    g->clock += dt;
    g->scene_time += dt;
    /* True on exactly one frame per scene, the one on which scene_time crosses INPUT_DELAY. */
    if (g->scene_time >= INPUT_DELAY && g->scene_time - dt < INPUT_DELAY)
        orin_log("scene %s takes input (frame %ld)", scene_names[g->scene], g->frame);
    switch (g->scene) {
    /* The boot scene lasts a single step: it starts the film and moves on at once. */
    case SCENE_BOOT:
        g->video_started = orin_now();
        video_play(g, "video/intro.mp4");
        set_scene(g, SCENE_INTRO);
        break;
    case SCENE_INTRO:
        /* While the film runs the host does not render the game; whoever comes back here finds it
         * over, watched to its end when most of its four seconds went by. */
        if (!video_playing(g)) {
            if (orin_now() - g->video_started > 3.5) award(g, ACH_CINEMA);
            enter_title(g);
        }
        break;
    case SCENE_TITLE:
        g->title_idle += dt;
        if (g->title_idle >= 60.0f) award(g, ACH_PATIENT);
        if (g->scene_time >= 6.0f) award(g, ACH_MOONRISE);
        break;
    case SCENE_MAP:
        orin_map_camera_update(&g->cam, dt);
        break;
    case SCENE_LEVEL:
        g->level_time += dt;
        wind_step(g, g->level_time - dt);
        if (g->flash > 0) g->flash -= dt;
        if (g->walk < 1) {
            /* At dt = 1/60 and STEP_TIME 0.125, walk gains 0.133 per frame, so a cell takes 8
               frames. */
            g->walk += dt / STEP_TIME;
            if (g->walk >= 1) {
                g->walk = 1;
                arrive(g);
            }
        }
        /* arrive() may have completed the level and switched the scene, so the scene is checked
           before another step starts. */
        if (g->scene == SCENE_LEVEL && g->walk >= 1) {
            if (g->path_pos < g->path_len) {
                /* A blocked step on a tapped path drops the rest of the path. */
                if (!step(g, g->path[g->path_pos++])) g->path_len = g->path_pos = 0;
            } else if (g->held_dir >= 0 && open_way(g, g->held_dir)) {
                /* A held key keeps walking; against a wall it bumped once when pressed. */
                step(g, g->held_dir);
            }
        }
        break;
    case SCENE_DONE:
        break;
    }
}

static int is_confirm(int code) {
    return code == KEY_ENTER || code == KEY_SPACE || code == KEY_DPAD_CENTER || code == KEY_BUTTON_A || code == KEY_BUTTON_START;
}
static int is_back(int code) { return code == KEY_BACK || code == KEY_ESCAPE || code == KEY_BUTTON_B; }
static int direction(int code) {
    switch (code) {
    case KEY_DPAD_UP: return 0;
    case KEY_DPAD_RIGHT: return 1;
    case KEY_DPAD_DOWN: return 2;
    case KEY_DPAD_LEFT: return 3;
    default: return -1;
    }
}

void game_key(struct game *g, int code, int down) {
    int d = direction(code);
    /* The D-pad codes come from keyboards and gamepads alike; the last key that only one of them
     * has decides which the keeper is walked with. */
    if (code >= KEY_BUTTON_A && code <= KEY_BUTTON_START) g->pad_seen = 1;
    else if (code == KEY_ENTER || code == KEY_SPACE || code == KEY_ESCAPE || code == KEY_Z) g->pad_seen = 0;
    if (!down) {
        /* A key-up releases held_dir only when it matches the held direction, so releasing an
           earlier key does not stop a newer one. */
        if (d >= 0 && g->held_dir == d) g->held_dir = -1;
        return;
    }
    /* The input delay gates presses only; releases and the pad_seen tracking above still go
       through. */
    if (!ready(g)) return;
    switch (g->scene) {
    case SCENE_TITLE:
        if (is_confirm(code)) {
            sound_play(g, "ui", 1.0f, 1.0f);
            enter_map(g);
        } else if (is_back(code)) {
            exit_game(g);
        }
        break;
    case SCENE_MAP: {
        /* at is the selected node's position in left-to-right order; right and down move to the
           next node, left and up to the previous, wrapping around. */
        int n = g->map.n_nodes, at = 0;
        for (int i = 0; i < n; i++)
            if (g->node_order[i] == g->sel) at = i;
        if (d == 1 || d == 2) {
            g->sel = g->node_order[(at + 1) % n];
            sound_play(g, "ui", 0.5f, 1.1f);
        } else if (d == 3 || d == 0) {
            /* Adding n keeps the index non-negative: at 0 with 3 nodes gives (0 + 3 - 1) % 3 = 2. */
            g->sel = g->node_order[(at + n - 1) % n];
            sound_play(g, "ui", 0.5f, 0.9f);
        } else if (is_confirm(code)) {
            start_level(g, g->sel);
        } else if (is_back(code)) {
            enter_title(g);
        } else if (code == KEY_Z || code == KEY_BUTTON_R1) {
            map_toggle_zoom(g);
        } else if (code == KEY_BUTTON_X) {
            achievements_show(g);
        }
        break;
    }
    case SCENE_LEVEL:
        if (d >= 0) {
            g->held_dir = d;
            /* A direction key cancels any tapped path and steps at once only when the keeper is
               standing; otherwise game_step picks up held_dir on arrival. */
            g->path_len = g->path_pos = 0;
            award(g, g->pad_seen ? ACH_GAMEPAD : ACH_KEYBOARD);
            if (g->walk >= 1) step(g, d);
        } else if (is_back(code)) {
            orin_log("leaving level %d for the map", g->level_index + 1);
            award(g, ACH_BACKTRACK);
            leave_level(g);
        } else if (code == KEY_BUTTON_L1) {
            restart_level(g);
        }
        break;
    case SCENE_DONE:
        if (is_confirm(code) || is_back(code)) enter_map(g);
        break;
    default:
        break;
    }
}

/* Compares squared distances, so no square root is needed; a point on the circle counts as inside. */
static int near(float x, float y, float cx, float cy, float r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

static void map_tap(struct game *g, float x, float y) {
    /* Sizes scale with the window height against 720: at h = 1080, u = 1.5, so each button has an
       84 px radius centred 120 px from its corner. Zoom sits bottom-right, achievements top-right. */
    float u = (float)g->h / 720.0f;
    if (near(x, y, (float)g->w - 80 * u, (float)g->h - 80 * u, 56 * u)) {
        map_toggle_zoom(g);
        return;
    }
    if (near(x, y, (float)g->w - 80 * u, 80 * u, 56 * u)) {
        achievements_show(g);
        return;
    }
    for (int i = 0; i < g->map.n_nodes; i++) {
        float nx, ny;
        map_node_pos(g, i, &nx, &ny);
        /* The node hit radius shrinks with the camera scale, matching the zoomed-out map. */
        if (near(x, y, nx, ny, 64 * u * g->cam.scale)) {
            g->sel = i;
            start_level(g, i);
            return;
        }
    }
}

void game_pointer(struct game *g, int id, float x, float y, int what) {
    if (what == 0) {
        /* what is 0 on a press, 2 on a move and 1 on a release. Presses are counted before the
           input-delay check, so taps during the delay still count toward the award. */
        g->save.taps++;
        if (g->save.taps >= 50) award(g, ACH_TAPPER);
    }
    if (!ready(g)) return;
    switch (g->scene) {
    case SCENE_TITLE:
        if (what == 0) {
            sound_play(g, "ui", 1.0f, 1.0f);
            enter_map(g);
        }
        break;
    case SCENE_MAP: {
        struct map_camera *c = &g->cam;
        /* While zoomed out, any press away from the zoom button starts a drag; a release without
           movement still acts as a tap. */
        if (what == 0 && c->zoomed_out && !near(x, y, (float)g->w - 80 * (float)g->h / 720.0f, (float)g->h - 80 * (float)g->h / 720.0f,
                                                    56 * (float)g->h / 720.0f)) {
            /* Zoomed out, a finger drags the moor; a short touch still picks a node. */
            c->drag_id = id;
            c->drag_x = x;
            c->drag_y = y;
            c->drag_moved = 0;
        } else if (what == 0) {
            map_tap(g, x, y);
        } else if (what == 2 && id == c->drag_id) {
            float dx = x - c->drag_x, dy = y - c->drag_y;
            /* More than 2 px of combined x and y movement in one move event marks the touch as a
               drag, so its release is not taken as a tap. */
            if (orin_fabsf(dx) + orin_fabsf(dy) > 2) c->drag_moved = 1;
            /* Dividing by the scale turns screen pixels into map units, and the pan is then
               clamped to half the window each way. */
            c->x -= dx / c->scale;
            c->y -= dy / c->scale;
            float lim_x = g->w * 0.5f, lim_y = g->h * 0.5f;
            c->x = c->x < -lim_x ? -lim_x : c->x > lim_x ? lim_x : c->x;
            c->y = c->y < -lim_y ? -lim_y : c->y > lim_y ? lim_y : c->y;
            c->drag_x = x;
            c->drag_y = y;
        } else if (what == 1 && id == c->drag_id) {
            c->drag_id = -1;
            if (!c->drag_moved) map_tap(g, x, y);
        }
        break;
    }
    case SCENE_LEVEL:
        if (what == 0) {
            float cell, ox, oy;
            level_layout(g, &cell, &ox, &oy);
            /* Flooring maps touches left of or above the grid to negative cells, which the bounds
               check then rejects. */
            int cx = (int)orin_floorf((x - ox) / cell), cy = (int)orin_floorf((y - oy) / cell);
            if (cx >= 0 && cy >= 0 && cx < g->lv.w && cy < g->lv.h) walk_to(g, cx, cy);
        }
        break;
    case SCENE_DONE:
        /* The done screen waits a full second before taking a tap, while keys need only
           INPUT_DELAY. */
        if (what == 0 && g->scene_time >= 1.0f) enter_map(g);
        break;
    default:
        break;
    }
}

void game_download_failed(struct game *g, long long id) {
    /* Reports how many frames passed since download_frame, and awards the offline achievement only
       when the failed id is the game's own download. */
    orin_log("download %lld failed %ld frame(s) after the request: playing offline", id, g->frame - g->download_frame);
    if (id == g->download_id) award(g, ACH_OFFLINE);
}
