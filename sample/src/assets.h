/* The game's readers of its own files (APK entries, PNG images, level files) and the libc++
 * object layouts it hands to its own exported functions. None of this touches GL or JNI, so the
 * unit tests build it for the host as well. */
#ifndef ORIN_ASSETS_H
#define ORIN_ASSETS_H

#include "orin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Inflates a raw deflate stream, or a zlib stream when zlib is set, into out. Returns the
 * number of bytes written, or -1 for a malformed stream or one that does not fit. */
long orin_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap, int zlib);

/* Decodes an 8-bit, non-interlaced PNG (grey, grey+alpha, RGB or RGBA) into RGBA rows, top to
 * bottom. Returns a malloc'd buffer, or NULL with a reason in err. */
uint8_t *orin_png_decode(const uint8_t *data, size_t len, int *w, int *h, char *err, size_t err_size);

/* The APK's central directory. */
#define ORIN_ZIP_MAX 128
struct orin_zip_entry {
    char name[96];
    uint32_t offset;  /* of the local header */
    uint32_t csize, usize;
    uint16_t method;  /* 0 stored, 8 deflated */
};
struct orin_zip {
    char path[256];
    int count;
    struct orin_zip_entry entry[ORIN_ZIP_MAX];
};
int orin_zip_open(struct orin_zip *z, const char *path, char *err, size_t err_size);
const struct orin_zip_entry *orin_zip_find(const struct orin_zip *z, const char *name);
/* Reads one entry into a malloc'd buffer with a terminating zero byte after it. */
uint8_t *orin_zip_read(const struct orin_zip *z, const char *name, size_t *len, char *err, size_t err_size);

/* Level files: a text header of "key value" lines, then "grid" and the rows. */
#define LEVEL_MAX_W 16
#define LEVEL_MAX_H 9
#define LEVEL_MAX_NODES 8
enum { CELL_HEATH = '.', CELL_ROCK = '#', CELL_WATER = '~', CELL_LANTERN = 'L', CELL_GATE = 'G', CELL_KEEPER = 'K' };
struct level_node {
    char file[32];
    char title[48];
    float x, y;  /* fractions of the screen */
};
struct level {
    char kind[16];   /* "title", "map" or "moor" */
    char title[48];
    char subtitle[96];
    int w, h;
    char cell[LEVEL_MAX_H][LEVEL_MAX_W + 1];
    int start_x, start_y, gate_x, gate_y;
    int lanterns;
    int par;          /* fewest steps that light every lantern and reach the gate */
    float swift;      /* seconds under which the level counts as fast */
    float hue;        /* tint of the moor, 0..1 */
    int n_nodes;
    struct level_node node[LEVEL_MAX_NODES];
};
/* Parses a level; returns 0, or -1 with "line N: reason" in err. */
int orin_level_parse(const char *text, size_t len, struct level *lv, char *err, size_t err_size);
/* The level reader's error, a C++ exception (level_error.cpp): orin_level_throw throws one with
 * its message (cut to LEVEL_ERROR_MAX - 1 bytes); orin_level_catch runs parse(context) and turns
 * one thrown inside into -1 with the message in err. */
#define LEVEL_ERROR_MAX 160
void orin_level_throw(const char *message) __attribute__((noreturn));
int orin_level_catch(int (*parse)(void *context), void *context, char *err, size_t err_size);
/* Whether the keeper may stand on a cell. */
int orin_level_walkable(const struct level *lv, int x, int y);
/* Shortest walk from (sx, sy) to (tx, ty) as directions 0 up, 1 right, 2 down, 3 left.
 * Returns the number of steps (at most max), 0 when already there, -1 when unreachable. */
int orin_level_path(const struct level *lv, int sx, int sy, int tx, int ty, uint8_t *dirs, int max);

/* A libc++ std::string on a 64-bit target: 24 bytes, short form inline. */
struct cxx_string {
    union {
        uint8_t bytes[24];
        struct {
            uint64_t cap;  /* long form: capacity with bit 0 set */
            uint64_t size;
            char *data;
        } l;
    };
};
/* A std::vector<std::string>. */
struct cxx_vector {
    struct cxx_string *begin, *end, *cap;
};
void cxx_string_set(struct cxx_string *s, const char *text);
size_t cxx_string_size(const struct cxx_string *s);
const char *cxx_string_chars(const struct cxx_string *s);
void cxx_string_free(struct cxx_string *s);
void cxx_vector_push(struct cxx_vector *v, const char *text);
void cxx_vector_clear(struct cxx_vector *v);

#ifdef __cplusplus
}
#endif
#endif
