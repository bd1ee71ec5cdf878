/* The game's side of the platform: the native entry points the Java activity calls, the Java
 * methods the game calls back, logging, the save file, the level loader thread and the
 * achievement reports. */
#include "game.h"

/* Connects the game to its Java activity and to the device. Each ENTRY function is a native method
   the activity calls. NativeInit stores the JNI environment and responder, looks up the
   responder's Java methods, reads the save, opens the assets and starts the loader thread and the
   game, while NativeRender advances, saves and draws one frame. The sound, music, video and score
   helpers call back into Java through the looked-up methods. Levels are read on a separate loader
   thread that orin_load_level hands a file name to and then waits on, and earned achievements are
   kept as bits in the save and reported either at once or in a batch each frame. */
#define TAG "Vellumoor"
/* Expands to the exported JNI name of a NativeInterface method; ENTRY(NativeRender) becomes
   Java_com_orindale_android_NativeInterface_NativeRender. */
#define ENTRY(name) __attribute__((visibility("default"))) Java_com_orindale_android_NativeInterface_##name

/* The single game state; the JNI entry points receive no game pointer, so they all use it. */
struct game g_game;

/* Lets an installer recognise this library as the sample game (by symbol or by these bytes). */
__attribute__((visibility("default"), used)) const char vellumoor_sample_game[] = "VELLUMOOR-SAMPLE-GAME/1";

/* Indexed by achievement number. award reads an achievement's id from here, and the achievement's
   bit in save.earned has the same index. */
const char *const orin_achievement_ids[ACH_COUNT] = {
    "vm2_awaken", "vm2_firstlight", "vm2_misty", "vm2_bramble", "vm2_tower", "vm2_lamplighter",
    "vm2_beacon", "vm2_wanderer", "vm2_pilgrim", "vm2_swift", "vm2_patient", "vm2_cartographer",
    "vm2_explorer", "vm2_collector", "vm2_perfect", "vm2_night", "vm2_early", "vm2_return",
    "vm2_listener", "vm2_cinema", "vm2_offline", "vm2_trophy", "vm2_stubborn", "vm2_backtrack",
    "vm2_tapper", "vm2_keyboard", "vm2_gamepad", "vm2_threeworlds", "vm2_moonrise", "vm2_steady",
    "vm2_legend"};

/* ---- logging: every line names the thread it comes from ---- */

static pthread_once_t s_log_once = PTHREAD_ONCE_INIT;
/* Per-thread key holding the name printed in each log line; threads that never called name_thread
   log as ?. */
static pthread_key_t s_thread_name;
/* The time the library's constructor ran, so NativeInit can log how long after loading it was
   called. */
static double s_boot_time;

static void log_setup(void) { pthread_key_create(&s_thread_name, NULL); }

/* pthread_once creates the key on first use, whichever of orin_boot, NativeInit or the loader
   thread gets here first. Only the pointer is stored, so the name must outlive the thread; every
   caller passes a literal. */
static void name_thread(const char *name) {
    pthread_once(&s_log_once, log_setup);
    pthread_setspecific(s_thread_name, name);
}

/* Formats into 512 bytes, cutting longer messages, and logs at info level with the calling
   thread's name in front. */
void orin_log(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    pthread_once(&s_log_once, log_setup);
    const char *thread = (const char *)pthread_getspecific(s_thread_name);
    __android_log_print(ANDROID_LOG_INFO, TAG, "[%s] %s", thread ? thread : "?", text);
}

/* Errors also go to the standard error stream, as a developer build would. */
static void orin_error(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    /* Error messages are cut at 512 bytes like orin_log's, but carry no thread name. */
    __android_log_write(ANDROID_LOG_ERROR, TAG, text);
}

/* Writes straight to the standard error stream; assets_open uses it when the package cannot be
   opened. */
static void orin_stderr(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

/* Wall-clock seconds with microsecond resolution, returned as a double so that differences give
   elapsed time. */
double orin_now(void) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (double)tv.tv_sec + tv.tv_usec / 1e6;
}

/* Runs when the library is loaded, before any JNI call. It names the loading thread main and
   records s_boot_time. */
__attribute__((constructor)) static void orin_boot(void) {
    name_thread("main");
    s_boot_time = orin_now();
    orin_log("static constructor: Vellumoor %s ready", "1.0");
}

/* ---- Java ---- */

typedef jclass (*FindClass_t)(JNIEnv *, const char *);
/* Function pointer types for the JNI and JavaVM table entries that the game reads through JNI_FN
   and JVM_FN. */
typedef jclass (*GetObjectClass_t)(JNIEnv *, jobject);
typedef jmethodID (*GetMethodID_t)(JNIEnv *, jclass, const char *, const char *);
typedef jboolean (*IsSameObject_t)(JNIEnv *, jobject, jobject);
typedef jint (*GetVersion_t)(JNIEnv *);
typedef jstring (*NewStringUTF_t)(JNIEnv *, const char *);
typedef const char *(*GetStringUTFChars_t)(JNIEnv *, jstring, jboolean *);
typedef void (*ReleaseStringUTFChars_t)(JNIEnv *, jstring, const char *);
typedef void (*DeleteLocalRef_t)(JNIEnv *, jobject);
typedef jint (*GetJavaVM_t)(JNIEnv *, JavaVM **);
typedef jint (*AttachCurrentThread_t)(JavaVM *, JNIEnv **, void *);
typedef void (*CallVoidMethod_t)(JNIEnv *, jobject, jmethodID, ...);
typedef void (*CallVoidMethodV_t)(JNIEnv *, jobject, jmethodID, va_list);
typedef void (*CallVoidMethodA_t)(JNIEnv *, jobject, jmethodID, const jvalue *);
typedef jlong (*CallLongMethod_t)(JNIEnv *, jobject, jmethodID, ...);
typedef jfloat (*CallFloatMethod_t)(JNIEnv *, jobject, jmethodID, ...);
typedef jboolean (*CallBooleanMethod_t)(JNIEnv *, jobject, jmethodID, ...);
typedef jboolean (*CallBooleanMethodA_t)(JNIEnv *, jobject, jmethodID, const jvalue *);

/* jstr makes a local reference that the caller must release with jdrop, as each helper below does
   once Java returns. */
static jstring jstr(JNIEnv *env, const char *text) { return JNI_FN(env, JNI_NewStringUTF, NewStringUTF_t)(env, text); }
static void jdrop(JNIEnv *env, jobject o) { JNI_FN(env, JNI_DeleteLocalRef, DeleteLocalRef_t)(env, o); }

/* Copies a Java string into a fixed buffer, cutting it to size - 1 bytes. A string whose
   characters cannot be obtained becomes empty, and the characters are released only when they were
   obtained. */
static void jcopy(JNIEnv *env, jstring s, char *out, size_t size) {
    jboolean copied = 1;
    const char *text = JNI_FN(env, JNI_GetStringUTFChars, GetStringUTFChars_t)(env, s, &copied);
    snprintf(out, size, "%s", text ? text : "");
    if (text) JNI_FN(env, JNI_ReleaseStringUTFChars, ReleaseStringUTFChars_t)(env, s, text);
}

/* The V form: the game's own variadic helper hands its va_list on. */
void java_void(struct game *g, jmethodID m, ...) {
    va_list ap;
    va_start(ap, m);
    /* The va_list carries the arguments in the order the method's signature lists them; a float
       would arrive promoted to double. */
    JNI_FN(g->java.env, JNI_CallVoidMethodV, CallVoidMethodV_t)(g->java.env, g->java.responder, m, ap);
    va_end(ap);
}

/* The A form passes typed jvalues, so floats keep their float type; sound_stop, sound_set and
   music_play use it. */
static void java_void_a(struct game *g, jmethodID m, const jvalue *args) {
    JNI_FN(g->java.env, JNI_CallVoidMethodA, CallVoidMethodA_t)(g->java.env, g->java.responder, m, args);
}

/* Looks a method up on the responder's class. A missing method is logged and left as a null id. */
static jmethodID method(struct game *g, const char *name, const char *sig) {
    JNIEnv *env = g->java.env;
    jmethodID m = JNI_FN(env, JNI_GetMethodID, GetMethodID_t)(env, g->java.cls, name, sig);
    if (!m) orin_error("Java method %s%s is missing", name, sig);
    return m;
}

/* Stores the NativeInit thread's environment and the responder, then resolves every Java method
   the game calls back. The class found by name is only compared with the responder's own class for
   the log line. This must run before any other helper here touches Java. */
static void java_setup(struct game *g, JNIEnv *env, jobject responder) {
    struct java *j = &g->java;
    j->env = env;
    j->responder = responder;
    jclass by_name = JNI_FN(env, JNI_FindClass, FindClass_t)(env, "com/orindale/android/INativeResponder");
    j->cls = JNI_FN(env, JNI_GetObjectClass, GetObjectClass_t)(env, responder);
    orin_log("JNI version %#x, responder class %s", JNI_FN(env, JNI_GetVersion, GetVersion_t)(env),
             JNI_FN(env, JNI_IsSameObject, IsSameObject_t)(env, by_name, j->cls) ? "found by name" : "differs from its name");
    j->load_sound = method(g, "loadSound", "(Ljava/lang/String;Ljava/lang/String;)V");
    j->play_sound = method(g, "playSound", "(Ljava/lang/String;FFI)J");
    j->stop_sound = method(g, "stopSound", "(J)V");
    j->set_sound_volume = method(g, "setSoundVolume", "(JF)V");
    j->set_sound_pitch = method(g, "setSoundPitch", "(JF)V");
    j->play_music = method(g, "playMusic", "(Ljava/lang/String;II)V");
    j->stop_music = method(g, "stopMusic", "()V");
    j->music_time = method(g, "getMusicSyncTime", "()F");
    j->play_voice = method(g, "playVoice", "(Ljava/lang/String;)V");
    j->play_video = method(g, "playVideo", "(Ljava/lang/String;)V");
    j->video_playing = method(g, "isPlayingVideo", "()Z");
    j->start_download = method(g, "startDownload", "(J)V");
    j->show_achievements = method(g, "showAchievementUi", "()V");
    j->logged_in = method(g, "scoreIsLoggedIn", "()Z");
    j->analytics = method(g, "analyticsLogEvent", "(Ljava/lang/String;)V");
    j->exit_game = method(g, "exitGame", "()V");
}

/* Puts the folder inside the package in front of the asset name, e.g. "assets/" and
   "sfx/step.wav"; the folder is empty until assets_open sets it. */
static void asset_entry(const struct game *g, const char *name, char *out, size_t size) {
    snprintf(out, size, "%s%s", g->zip_prefix, name);
}

/* Registers a sound under name, with the package path of its file. Both Java strings are local
   references, dropped after the call. */
static void sound_load(struct game *g, const char *name, const char *file) {
    char path[96];
    asset_entry(g, file, path, sizeof path);
    JNIEnv *env = g->java.env;
    jstring jn = jstr(env, name), jp = jstr(env, path);
    java_void(g, g->java.load_sound, jn, jp);
    jdrop(env, jn);
    jdrop(env, jp);
}

/* Returns the voice number Java gives the new sound; sound_stop, sound_volume and sound_pitch take
   that number later. */
static long long sound_start(struct game *g, const char *name, float volume, float pitch, int loop) {
    JNIEnv *env = g->java.env;
    jstring jn = jstr(env, name);
    /* Plain variadic call: the floats travel as doubles. */
    long long voice = JNI_FN(env, JNI_CallLongMethod, CallLongMethod_t)(env, g->java.responder, g->java.play_sound, jn, volume, pitch, loop);
    jdrop(env, jn);
    return voice;
}

/* A one-shot sound: loop is 0 and the voice number is thrown away. */
void sound_play(struct game *g, const char *name, float volume, float pitch) { sound_start(g, name, volume, pitch, 0); }

long long sound_loop(struct game *g, const char *name, float volume) {
    long long voice = sound_start(g, name, volume, 1.0f, 1);
    orin_log("sound: %s looping on voice %lld", name, voice);
    return voice;
}

/* Passes the voice as a jlong inside a jvalue array. */
void sound_stop(struct game *g, long long voice) {
    jvalue arg[1];
    arg[0].j = voice;
    java_void_a(g, g->java.stop_sound, arg);
}

/* Shared by the volume and pitch setters, since both Java methods take a voice and a float. */
static void sound_set(struct game *g, jmethodID m, long long voice, float value) {
    jvalue arg[2];
    arg[0].j = voice;
    arg[1].f = value;
    java_void_a(g, m, arg);
}

void sound_volume(struct game *g, long long voice, float volume) { sound_set(g, g->java.set_sound_volume, voice, volume); }
void sound_pitch(struct game *g, long long voice, float pitch) { sound_set(g, g->java.set_sound_pitch, voice, pitch); }

/* Sets music_on, so music_time starts asking Java for the playing position. */
void music_play(struct game *g, const char *file) {
    char path[96];
    asset_entry(g, file, path, sizeof path);
    jvalue arg[3];
    arg[0].l = jstr(g->java.env, path);
    arg[1].i = 2; /* loop */
    arg[2].i = 0;
    java_void_a(g, g->java.play_music, arg);
    jdrop(g->java.env, arg[0].l);
    g->music_on = 1;
}

/* Returns 0 without calling Java until music_play has run. */
float music_time(struct game *g) {
    if (!g->music_on) return 0;
    return JNI_FN(g->java.env, JNI_CallFloatMethod, CallFloatMethod_t)(g->java.env, g->java.responder, g->java.music_time);
}

/* Uses the plain variadic call, because the only argument is an object reference. */
void voice_play(struct game *g, const char *file) {
    char path[96];
    asset_entry(g, file, path, sizeof path);
    jstring jp = jstr(g->java.env, path);
    JNI_FN(g->java.env, JNI_CallVoidMethod, CallVoidMethod_t)(g->java.env, g->java.responder, g->java.play_voice, jp);
    jdrop(g->java.env, jp);
}

void video_play(struct game *g, const char *file) {
    char path[96];
    asset_entry(g, file, path, sizeof path);
    jstring jp = jstr(g->java.env, path);
    java_void(g, g->java.play_video, jp);
    jdrop(g->java.env, jp);
}

/* Any nonzero jboolean from Java counts as playing. */
int video_playing(struct game *g) {
    return JNI_FN(g->java.env, JNI_CallBooleanMethod, CallBooleanMethod_t)(g->java.env, g->java.responder, g->java.video_playing) != 0;
}

/* Records the request's id and the frame it started on in the game state before asking Java to
   start the download. */
void download_start(struct game *g, long long id) {
    g->download_id = id;
    g->download_frame = g->frame;
    orin_log("download %lld: looking for new paths", id);
    java_void(g, g->java.start_download, (jlong)id);
}

/* Opening the achievement screen earns ACH_TROPHY. */
void achievements_show(struct game *g) {
    orin_log("opening the achievements screen");
    JNI_FN(g->java.env, JNI_CallVoidMethod, CallVoidMethod_t)(g->java.env, g->java.responder, g->java.show_achievements);
    award(g, ACH_TROPHY);
}

void analytics(struct game *g, const char *event) {
    jstring je = jstr(g->java.env, event);
    java_void(g, g->java.analytics, je);
    jdrop(g->java.env, je);
}

/* The save is written before Java is asked to exit. */
void exit_game(struct game *g) {
    orin_log("leaving the moor");
    save_write(g);
    java_void(g, g->java.exit_game);
}

/* ---- assets ---- */

uint8_t *asset_read(struct game *g, const char *name, size_t *len) {
    /* Reads a whole asset into a new buffer that the caller frees and sets *len; it returns NULL
       and logs when it cannot. With an opened package (zip.count nonzero) it reads the entry under
       the package prefix; otherwise it reads the file under the assets folder. */
    char err[256], path[192];
    uint8_t *data;
    if (g->zip.count) {
        asset_entry(g, name, path, sizeof path);
        data = orin_zip_read(&g->zip, path, len, err, sizeof err);
    } else {
        /* Unpacked assets (a development folder). */
        snprintf(path, sizeof path, "%s/%s", g->assets, name);
        data = NULL;
        snprintf(err, sizeof err, "cannot open %s", path);
        FILE *f = fopen(path, "rb");
        if (f) {
            long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
            /* One extra byte is allocated and zeroed after the data, so text assets can be read as
               strings. A failed seek, tell, allocation or short read frees the buffer and leaves
               the cannot-open message. */
            if (size >= 0 && fseek(f, 0, SEEK_SET) == 0 && (data = (uint8_t *)malloc((size_t)size + 1)) &&
                fread(data, 1, (size_t)size, f) == (size_t)size) {
                data[size] = 0;
                *len = (size_t)size;
            } else {
                free(data);
                data = NULL;
            }
            fclose(f);
        }
    }
    if (!data) orin_error("asset %s: %s", name, err);
    return data;
}

/* Splits g->assets at ".apk". With the example, n is 15, path becomes "/vmr/bundle.apk", inner is
   "assets" and zip_prefix is "assets/". Without .apk nothing is opened, so asset_read reads the
   folder. A failure to open the package is logged and written to standard error, and the game
   carries on. */
static void assets_open(struct game *g) {
    /* "/vmr/bundle.apk/assets": the APK file, then the folder of the assets inside it. */
    const char *apk = strstr(g->assets, ".apk");
    if (!apk) {
        orin_log("assets: reading the folder %s", g->assets);
        return;
    }
    char path[128], err[160];
    size_t n = (size_t)(apk - g->assets) + 4;
    snprintf(path, sizeof path, "%.*s", (int)n, g->assets);
    const char *inner = g->assets + n;
    while (*inner == '/') inner++;
    snprintf(g->zip_prefix, sizeof g->zip_prefix, "%s%s", inner, *inner ? "/" : "");
    if (orin_zip_open(&g->zip, path, err, sizeof err)) {
        orin_error("assets: %s", err);
        orin_stderr("Vellumoor: %s\n", err);
        return;
    }
    orin_log("assets: %d entries in %s, folder \"%s\"", g->zip.count, path, g->zip_prefix);
}

/* ---- save file ---- */

static void save_path(const struct game *g, char *out, size_t size, const char *suffix) {
    /* Adds a slash between the folder and vellumoor.sav unless save_dir already ends in one, so
       "/data/s" and "/data/s/" both give "/data/s/vellumoor.sav". suffix gives the temporary name. */
    snprintf(out, size, "%s%svellumoor.sav%s", g->save_dir, g->save_dir[0] && g->save_dir[strlen(g->save_dir) - 1] == '/' ? "" : "/", suffix);
}

/* Reads at most 2047 bytes of the save and parses them into a scratch struct. g->save is zeroed
   first and replaced only when a "vellumoor-save N" line with N equal to SAVE_VERSION was seen, so
   a missing or mismatched file leaves a fresh save. */
static void save_read(struct game *g) {
    char path[192];
    save_path(g, path, sizeof path, "");
    memset(&g->save, 0, sizeof g->save);
    FILE *f = fopen(path, "rb");
    if (!f) {
        orin_log("save: none yet at %s (%s), a new journey", path, strerror(errno));
        return;
    }
    char text[2048];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    struct save s;
    memset(&s, 0, sizeof s);
    int version = -1, lines = 0;
    /* Each line is cut at its newline and tried against each known prefix in turn. The first match
       wins, best lines with an index outside 0..2 are ignored, and fields whose lines are missing
       stay zero. */
    for (char *line = text; line && *line;) {
        char *next = strstr(line, "\n");
        if (next) *next++ = 0;
        char key[24];
        int a = 0, b = 0;
        unsigned u = 0;
        if (sscanf(line, "vellumoor-save %d", &a) == 1) version = a;
        else if (sscanf(line, "runs %d", &a) == 1) s.runs = a;
        else if (sscanf(line, "lanterns %d", &a) == 1) s.lanterns = a;
        else if (sscanf(line, "steps %d", &a) == 1) s.steps = a;
        else if (sscanf(line, "taps %d", &a) == 1) s.taps = a;
        else if (sscanf(line, "bumps %d", &a) == 1) s.bumps = a;
        else if (sscanf(line, "completed %x", &u) == 1) s.completed = u;
        else if (sscanf(line, "entered %x", &u) == 1) s.entered = u;
        else if (sscanf(line, "earned %x", &u) == 1) s.earned = u;
        else if (sscanf(line, "tips %d", &a) == 1) s.tips_seen = a;
        else if (sscanf(line, "best %d %d", &a, &b) == 2 && a >= 0 && a < 3) s.best_ms[a] = b;
        else if (sscanf(line, "last %39[^\n]", s.last_played) == 1) {
        } else if (sscanf(line, "%23s", key) == 1) orin_log("save: unknown line \"%s\"", key);
        lines++;
        line = next;
    }
    /* A file of another version is logged, and g->save stays zeroed. */
    if (version != SAVE_VERSION) {
        orin_error("save: %s is not a version %d save, starting afresh", path, SAVE_VERSION);
        return;
    }
    g->save = s;
    /* save_loaded records that an earlier save existed; NativeInit awards ACH_RETURN from it. */
    g->save_loaded = 1;
    orin_log("save: read %s (run %d, %d lanterns, %d steps, levels done %#x, last played %s)", path, s.runs,
             s.lanterns, s.steps, s.completed, s.last_played[0] ? s.last_played : "never");
}

/* Writes every save field as text to vellumoor.sav.tmp, then renames it over the save. best lines
   are written only for nonzero times, and a missing line reads back as zero, so no value is lost. */
void save_write(struct game *g) {
    char path[192], tmp[200], text[1024];
    save_path(g, path, sizeof path, "");
    save_path(g, tmp, sizeof tmp, ".tmp");
    const struct save *s = &g->save;
    int n = snprintf(text, sizeof text,
                     "vellumoor-save %d\nruns %d\nlanterns %d\nsteps %d\ntaps %d\nbumps %d\ncompleted %x\nentered %x\n"
                     "earned %x\ntips %d\n",
                     SAVE_VERSION, s->runs, s->lanterns, s->steps, s->taps, s->bumps, s->completed, s->entered,
                     s->earned, s->tips_seen);
    for (int i = 0; i < 3; i++)
        if (s->best_ms[i]) n += snprintf(text + n, sizeof text - (size_t)n, "best %d %d\n", i, s->best_ms[i]);
    n += snprintf(text + n, sizeof text - (size_t)n, "last %s\n", s->last_played);
    FILE *f = fopen(tmp, "wb");
    if (!f) {
        orin_error("save: cannot write %s: %s", tmp, strerror(errno));
        return;
    }
    int ok = fwrite(text, 1, (size_t)n, f) == (size_t)n;
    /* &= evaluates every step, so flush and close still run after a short write, and any failure
       clears ok. */
    ok &= fflush(f) == 0;
    ok &= fclose(f) == 0;
    /* Only a complete file replaces the old save. */
    if (!ok || rename(tmp, path)) {
        /* On failure the temporary file is removed and save_dirty stays set, so NativeRender tries
           again on the next frame. */
        orin_error("save: could not store %s: %s", path, strerror(errno));
        unlink(tmp);
        return;
    }
    g->save_dirty = 0;
    orin_log("save: written %s (%d bytes)", path, n);
}

/* ---- achievements ---- */

static int reported_in_batches(int which) {
    /* Achievements listed here are queued in g->pending and reported together by
       achievements_flush; all others go to orin_award one at a time. */
    switch (which) {
    case ACH_FIRSTLIGHT: case ACH_COLLECTOR: case ACH_LAMPLIGHTER: case ACH_BEACON: case ACH_WANDERER: case ACH_PILGRIM: case ACH_EXPLORER:
    case ACH_THREEWORLDS: case ACH_TAPPER: case ACH_STUBBORN: case ACH_LEGEND:
        return 1;
    default:
        return 0;
    }
}

/* Does nothing for an out-of-range number or one already in save.earned, so each achievement is
   reported at most once per save. Batched ids are copied into the pending vector; the rest are
   sent at once through a temporary string that is freed afterwards. Marking the save dirty makes
   NativeRender write it at the end of the frame. */
void award(struct game *g, int which) {
    if (which < 0 || which >= ACH_COUNT || (g->save.earned >> which & 1)) return;
    g->save.earned |= 1u << which;
    const char *id = orin_achievement_ids[which];
    if (reported_in_batches(which)) {
        cxx_vector_push(&g->pending, id);
    } else {
        struct cxx_string s;
        cxx_string_set(&s, id);
        orin_award(g, &s);
        cxx_string_free(&s);
    }
    /* others has a bit for each achievement numbered below ACH_LEGEND. When all of them are
       earned, ACH_LEGEND is awarded, and the recursion stops because that bit is then set. */
    uint32_t others = (1u << ACH_LEGEND) - 1;
    if ((g->save.earned & others) == others) award(g, ACH_LEGEND);
    g->save_dirty = 1;
}

/* Sends all pending ids in one call and empties the vector, keeping its storage; NativeRender
   calls this after each game step. */
void achievements_flush(struct game *g) {
    if (g->pending.end == g->pending.begin) return;
    orin_report_achievements(g, &g->pending);
    cxx_vector_clear(&g->pending);
}

/* Reports a single achievement by logging its id, printed with %.*s so that the stored length
   bounds the text. */
ORIN_EXPORT void orin_award(struct game *g, const struct cxx_string *id) {
    orin_log("achievement earned: %.*s", (int)cxx_string_size(id), cxx_string_chars(id));
}

/* Logs each id in the batch in the order the ids were earned. */
ORIN_EXPORT void orin_report_achievements(struct game *g, const struct cxx_vector *ids) {
    for (const struct cxx_string *s = ids->begin; s < ids->end; s++)
        orin_log("achievement reported: %.*s", (int)cxx_string_size(s), cxx_string_chars(s));
}

/* level is logged counting from 1. */
ORIN_EXPORT void orin_level_complete(struct game *g, long level, long lanterns, long all_lit, long steps, long ms, long perfect) {
    orin_log("level %ld complete: %ld lanterns%s, %ld steps, %ld ms%s", level + 1, lanterns, all_lit ? " (all)" : "", steps, ms,
             perfect ? ", a perfect path" : "");
}

/* Tips are for a keeper's first steps; the desktop host answers this itself. */
ORIN_EXPORT int orin_should_show_tips(void) {
    /* runs already counts the current start once NativeInit has read the save, so a first launch
       has runs 1. */
    volatile int seen = g_game.save.tips_seen;
    return seen == 0 && g_game.save.runs <= 1;
}

/* ---- the level loader thread ---- */

static struct {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    pthread_t thread;
    int state;  /* 0 idle, 1 asked, 2 answered */
    /* Name of the requested file under levels/. orin_load_level writes it and the loader copies
       it, both under the lock. */
    char file[64];
    /* Outcome of the last request (ok, the error text and, when ok, the parsed level), read by
       orin_load_level before it sets state back to 0. */
    int ok;
    char err[160];
    struct level result;
} s_loader;

static void *loader_main(void *arg) {
    struct game *g = (struct game *)arg;
    name_thread("loader");
    JavaVM *vm = NULL;
    JNIEnv *env = NULL;
    JNI_FN(g->java.env, JNI_GetJavaVM, GetJavaVM_t)(g->java.env, &vm);
    /* Without an attached environment the loader still loads levels but skips the analytics call. */
    int attached = vm ? JVM_FN(vm, JVM_AttachCurrentThread, AttachCurrentThread_t)(vm, &env, NULL) : -1;
    orin_log("loader thread running (Java VM %s)", attached == 0 && env ? "attached" : "not attached");
    for (;;) {
        char file[64];
        pthread_mutex_lock(&s_loader.lock);
        while (s_loader.state != 1) pthread_cond_wait(&s_loader.changed, &s_loader.lock);
        memcpy(file, s_loader.file, sizeof file);
        pthread_mutex_unlock(&s_loader.lock);

        char name[96], err[160] = "";
        snprintf(name, sizeof name, "levels/%s", file);
        size_t len = 0;
        uint8_t *text = asset_read(g, name, &len);
        /* The level is parsed into a heap copy and copied into s_loader.result only under the
           lock, so the waiting thread never sees a half-written level. */
        struct level *lv = (struct level *)malloc(sizeof *lv);
        int ok = 0;
        if (!text) snprintf(err, sizeof err, "cannot read %s", name);
        else if (lv) ok = orin_level_parse((const char *)text, len, lv, err, sizeof err) == 0;
        free(text);
        if (ok && env) {
            jstring je = JNI_FN(env, JNI_NewStringUTF, NewStringUTF_t)(env, file);
            JNI_FN(env, JNI_CallVoidMethod, CallVoidMethod_t)(env, g->java.responder, g->java.analytics, je);
        }

        pthread_mutex_lock(&s_loader.lock);
        s_loader.ok = ok;
        if (ok) s_loader.result = *lv;
        /* err is copied on success too, where it is empty. */
        snprintf(s_loader.err, sizeof s_loader.err, "%s", err);
        s_loader.state = 2;
        pthread_cond_broadcast(&s_loader.changed);
        pthread_mutex_unlock(&s_loader.lock);
        free(lv);
    }
    return NULL;
}

/* Sets up the lock and condition before creating the thread, which waits on them at once. */
static void loader_start(struct game *g) {
    pthread_mutex_init(&s_loader.lock, NULL);
    pthread_cond_init(&s_loader.changed, NULL);
    if (pthread_create(&s_loader.thread, NULL, loader_main, g)) orin_error("cannot start the loader thread");
}

/* Blocks the caller until the loader answers. It posts the file name with state 1, waits for state
   2 and sets state back to 0 while still holding the lock. A successful level is copied into
   g->title, g->map or g->lv according to its kind, with moor levels going to g->lv, and load_ok
   tells the caller which outcome happened. */
ORIN_EXPORT void orin_load_level(struct game *g, const struct cxx_string *file) {
    const char *name = cxx_string_chars(file);
    double t0 = orin_now();
    pthread_mutex_lock(&s_loader.lock);
    /* The name is copied using its stored length and cut to fit the 64-byte field. */
    snprintf(s_loader.file, sizeof s_loader.file, "%.*s", (int)cxx_string_size(file), name);
    s_loader.state = 1;
    pthread_cond_broadcast(&s_loader.changed);
    while (s_loader.state != 2) pthread_cond_wait(&s_loader.changed, &s_loader.lock);
    s_loader.state = 0;
    g->load_ok = s_loader.ok;
    if (s_loader.ok) {
        struct level *into = !strcmp(s_loader.result.kind, "title") ? &g->title : !strcmp(s_loader.result.kind, "map") ? &g->map : &g->lv;
        *into = s_loader.result;
        orin_log("loaded %s: %s \"%s\" in %.1f ms", s_loader.file, s_loader.result.kind, s_loader.result.title, (orin_now() - t0) * 1000);
    } else {
        orin_error("level %s: %s", s_loader.file, s_loader.err);
    }
    pthread_mutex_unlock(&s_loader.lock);
}

/* ---- entry points ---- */

void ENTRY(NativeInit)(JNIEnv *env, jclass cls, jobject responder, jstring assets, jstring save, jint w, jint h, jstring lang,
                       jstring platform, jint flags) {
    /* The order matters. java_setup comes before every Java call; save_read comes before the run
       count and timestamp are set; assets_open comes before the sounds are loaded, because their
       paths use zip_prefix; and loader_start comes before game_start, so any level request from
       then on finds the loader running. */
    struct game *g = &g_game;
    name_thread("main");
    java_setup(g, env, responder);
    jcopy(env, assets, g->assets, sizeof g->assets);
    jcopy(env, save, g->save_dir, sizeof g->save_dir);
    jcopy(env, lang, g->lang, sizeof g->lang);
    jcopy(env, platform, g->platform, sizeof g->platform);
    /* Sizes that are zero or negative fall back to 1280x720; the log line shows the values as
       received. */
    g->w = w > 0 ? w : 1280;
    g->h = h > 0 ? h : 720;
    orin_log("NativeInit %dx%d, language %s, platform %s, flags %d, assets %s, saves %s (%.0f ms after load)", w, h, g->lang,
             g->platform, flags, g->assets, g->save_dir, (orin_now() - s_boot_time) * 1000);

    time_t now = time(NULL);
    struct tm local, utc;
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    char stamp[40];
    /* The stored stamp is in UTC, while local time decides the night and early achievements below. */
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);

    /* Makes sure the save folder exists before save_read and later save_write use it. */
    mkdir(g->save_dir, 0755);
    save_read(g);
    /* runs counts this start too, so the very first start has runs 1. */
    g->save.runs++;
    snprintf(g->save.last_played, sizeof g->save.last_played, "%s", stamp);
    orin_log("started %s, local hour %d, run %d", stamp, local.tm_hour, g->save.runs);

    assets_open(g);
    static const char *const sounds[][2] = {{"step", "sfx/step.wav"}, {"lantern", "sfx/lantern.wav"}, {"gate", "sfx/gate.wav"},
                                            {"block_thud", "sfx/bump.wav"}, {"ui", "sfx/ui.wav"}, {"wind", "sfx/wind.wav"}};
    for (unsigned i = 0; i < sizeof sounds / sizeof sounds[0]; i++) sound_load(g, sounds[i][0], sounds[i][1]);
    /* The method takes no arguments, so the A form is given a null argument array. */
    jboolean signed_in = JNI_FN(env, JNI_CallBooleanMethodA, CallBooleanMethodA_t)(env, responder, g->java.logged_in, NULL);
    orin_log("scores: %s", signed_in ? "signed in" : "offline");
    analytics(g, "game_start");
    loader_start(g);
    if (!render_init(g)) orin_error("graphics could not be set up; carrying on without them");
    game_start(g);
    if (g->save_loaded) award(g, ACH_RETURN);
    /* Hours 0 to 3 earn ACH_NIGHT; hours 4 and 5 earn ACH_EARLY. */
    if (local.tm_hour < 4) award(g, ACH_NIGHT);
    else if (local.tm_hour < 6) award(g, ACH_EARLY);
}

void ENTRY(NativeResized)(JNIEnv *env, jclass cls, jobject responder, jint w, jint h) {
    /* Zero or negative sizes are ignored, keeping the previous size. */
    if (w <= 0 || h <= 0) return;
    g_game.w = w;
    g_game.h = h;
    orin_log("resized to %dx%d", w, h);
    render_resize(&g_game);
}

void ENTRY(NativeActivate)(JNIEnv *env, jclass cls, jobject responder) { orin_log("activated"); }

/* Saves whenever the activity is deactivated, whatever the dirty flag says. */
void ENTRY(NativeDeactivate)(JNIEnv *env, jclass cls, jobject responder) {
    orin_log("deactivated");
    save_write(&g_game);
}

void ENTRY(NativeRender)(JNIEnv *env, jclass cls, jobject responder, jint input_mode, jfloat dt) {
    struct game *g = &g_game;
    g->input_mode = input_mode;
    /* !(dt > 0) also catches NaN, which fails every comparison, so a bad or negative time becomes
       0. Long pauses are capped, so dt 1.5 becomes 0.25. */
    if (!(dt > 0)) dt = 0;
    if (dt > 0.25f) dt = 0.25f;
    /* Achievements earned in the step are flushed and a dirty save is written before the frame is
       drawn. frame counts completed frames and is the value download_start records. */
    game_step(g, dt);
    achievements_flush(g);
    if (g->save_dirty) save_write(g);
    render_frame(g);
    g->frame++;
}

void ENTRY(NativeKeyDownUp)(JNIEnv *env, jclass cls, jobject responder, jint code, jint down) { game_key(&g_game, code, down != 0); }

/* The last argument of game_pointer gives the kind of event: 0 down, 1 up, 2 move. pressure is not
   used. */
void ENTRY(NativePointerDown)(JNIEnv *env, jclass cls, jobject responder, jint id, jfloat x, jfloat y, jfloat pressure) {
    game_pointer(&g_game, id, x, y, 0);
}

void ENTRY(NativePointerUp)(JNIEnv *env, jclass cls, jobject responder, jint id, jfloat x, jfloat y, jfloat pressure) {
    game_pointer(&g_game, id, x, y, 1);
}

void ENTRY(NativePointerMove)(JNIEnv *env, jclass cls, jobject responder, jint id, jfloat x, jfloat y, jfloat pressure) {
    game_pointer(&g_game, id, x, y, 2);
}

void ENTRY(NativeDownloadFailure)(JNIEnv *env, jclass cls, jobject responder, jlong id) { game_download_failed(&g_game, id); }
