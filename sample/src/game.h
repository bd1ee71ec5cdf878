/* Vellumoor: a lantern-keeper crossing a moor. Shared state of the game's modules. */
#ifndef ORIN_GAME_H
#define ORIN_GAME_H

#include "assets.h"
#include "gles.h"
#include "jni_abi.h"

#define ORIN_EXPORT __attribute__((visibility("default"), noinline))

enum scene { SCENE_BOOT, SCENE_INTRO, SCENE_TITLE, SCENE_MAP, SCENE_LEVEL, SCENE_DONE };

/* Android key codes. */
enum {
    KEY_BACK = 4, KEY_DPAD_UP = 19, KEY_DPAD_DOWN = 20, KEY_DPAD_LEFT = 21, KEY_DPAD_RIGHT = 22,
    KEY_DPAD_CENTER = 23, KEY_Z = 54, KEY_SPACE = 62, KEY_ENTER = 66, KEY_ESCAPE = 111,
    KEY_BUTTON_A = 96, KEY_BUTTON_B = 97, KEY_BUTTON_X = 99, KEY_BUTTON_Y = 100,
    KEY_BUTTON_L1 = 102, KEY_BUTTON_R1 = 103, KEY_BUTTON_START = 108
};

/* The world map's camera. Its layout is shared with the desktop host, which reads the zoom
 * flag at offset 360 to let a gamepad stick pan the zoomed-out map. */
struct map_camera {
    float x, y;         /* centre of the view in map pixels */
    float scale;        /* current zoom, eased towards target */
    float target;
    float drag_x, drag_y;
    int32_t drag_id;    /* pointer that pans the map, or -1 */
    int32_t drag_moved;
    uint8_t reserved[360 - 32];
    int32_t zoomed_out;
    int32_t zoom_changes;
};
_Static_assert(__builtin_offsetof(struct map_camera, zoomed_out) == 360, "camera zoom flag");

#define SAVE_VERSION 1
struct save {
    int runs;
    int lanterns;          /* lit over all levels and runs */
    int steps;
    int taps;
    int bumps;
    uint32_t completed;    /* bit per level */
    uint32_t entered;
    uint32_t earned;       /* bit per achievement */
    int best_ms[3];
    int tips_seen;
    char last_played[40];
};

/* The achievements, in the order of the game's table. */
enum {
    ACH_AWAKEN, ACH_FIRSTLIGHT, ACH_MISTY, ACH_BRAMBLE, ACH_TOWER, ACH_LAMPLIGHTER, ACH_BEACON,
    ACH_WANDERER, ACH_PILGRIM, ACH_SWIFT, ACH_PATIENT, ACH_CARTOGRAPHER, ACH_EXPLORER, ACH_COLLECTOR,
    ACH_PERFECT, ACH_NIGHT, ACH_EARLY, ACH_RETURN, ACH_LISTENER, ACH_CINEMA, ACH_OFFLINE, ACH_TROPHY,
    ACH_STUBBORN, ACH_BACKTRACK, ACH_TAPPER, ACH_KEYBOARD, ACH_GAMEPAD, ACH_THREEWORLDS, ACH_MOONRISE,
    ACH_STEADY, ACH_LEGEND, ACH_COUNT
};
extern const char *const orin_achievement_ids[ACH_COUNT];

struct java {
    JNIEnv *env;
    jobject responder;
    jclass cls;
    jmethodID load_sound, play_sound, stop_sound, set_sound_volume, set_sound_pitch, play_music, stop_music, music_time, play_voice;
    jmethodID play_video, video_playing, start_download, show_achievements, logged_in, analytics, exit_game;
};

struct game {
    struct java java;
    int w, h;
    char assets[128];     /* "/vmr/bundle.apk/assets" */
    char save_dir[128];
    char lang[16], platform[32];
    struct orin_zip zip;
    char zip_prefix[32];  /* the entry folder of the assets, "assets/" */

    enum scene scene;
    float scene_time;     /* seconds since the scene began */
    long frame;
    float clock;
    int input_mode;

    struct level title, map, lv;
    int level_index;      /* 0..2 while on the moor */
    int load_ok;

    /* the keeper on the moor */
    int kx, ky, fx, fy;   /* cell and the cell it comes from */
    float walk;           /* 0..1 through the current step, 1 when standing */
    int facing;
    uint8_t path[64];
    int path_len, path_pos;
    char lit[LEVEL_MAX_H][LEVEL_MAX_W];
    int lit_count, steps, level_bumps;
    float level_time;
    int held_dir;         /* direction key held, or -1 */
    int show_tips;
    float flash;          /* seconds of the gate-locked flash */

    /* world map */
    struct map_camera cam;
    int sel;
    int node_order[LEVEL_MAX_NODES];

    /* completion */
    int done_perfect, done_ms;

    /* platform */
    int pad_seen;
    long long wind_voice;
    int music_on;
    long long download_id;
    long download_frame;
    double video_started;
    int voice_played;
    float title_idle;
    struct cxx_vector pending;
    struct save save;
    int save_loaded;
    int save_dirty;       /* written at the end of the frame */
};

extern struct game g_game;

/* platform.c */
void orin_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
double orin_now(void);
void java_void(struct game *g, jmethodID m, ...);
void sound_play(struct game *g, const char *name, float volume, float pitch);
long long sound_loop(struct game *g, const char *name, float volume);
void sound_stop(struct game *g, long long voice);
void sound_volume(struct game *g, long long voice, float volume);
void sound_pitch(struct game *g, long long voice, float pitch);
void music_play(struct game *g, const char *path);
float music_time(struct game *g);
void voice_play(struct game *g, const char *path);
void video_play(struct game *g, const char *path);
int video_playing(struct game *g);
void download_start(struct game *g, long long id);
void achievements_show(struct game *g);
void analytics(struct game *g, const char *event);
void exit_game(struct game *g);
void save_write(struct game *g);
void award(struct game *g, int which);
void achievements_flush(struct game *g);
uint8_t *asset_read(struct game *g, const char *name, size_t *len);

/* Exported so that the desktop host can watch them; see hooks.txt. */
ORIN_EXPORT void orin_load_level(struct game *g, const struct cxx_string *file);
ORIN_EXPORT void orin_level_complete(struct game *g, long level, long lanterns, long all_lit, long steps, long ms, long perfect);
ORIN_EXPORT void orin_award(struct game *g, const struct cxx_string *id);
ORIN_EXPORT void orin_report_achievements(struct game *g, const struct cxx_vector *ids);
ORIN_EXPORT void orin_map_camera_update(struct map_camera *cam, float dt);
ORIN_EXPORT int orin_should_show_tips(void);

/* game.c */
void game_start(struct game *g);
void game_step(struct game *g, float dt);
void game_key(struct game *g, int code, int down);
void game_pointer(struct game *g, int id, float x, float y, int what); /* 0 down, 1 up, 2 move */
void game_download_failed(struct game *g, long long id);
void game_load_scene_level(struct game *g, const char *file);

/* render.c */
int render_init(struct game *g);
void render_resize(struct game *g);
void render_frame(struct game *g);
/* level layout in game pixels */
void level_layout(const struct game *g, float *cell, float *ox, float *oy);
void map_node_pos(const struct game *g, int i, float *x, float *y);

#endif
