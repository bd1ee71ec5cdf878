/* Reader of the game's own APK: the central directory once, then single entries on request.
 * Each read opens the file anew so that the loader thread and the main thread never share a
 * stream. */
#include "assets.h"

/* le16 and le32 build little-endian ZIP fields one byte at a time, so neither host byte order nor
   alignment matters; bytes 0x34 0x12 give 0x1234. */
static uint32_t le16(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

/* Writes "why: what", or only "why" when what is null, truncated to size; it always returns -1, so
   orin_zip_open can return it directly and orin_zip_read pairs it with NULL. */
static int fail(char *err, size_t size, const char *why, const char *what) {
    if (err && size) snprintf(err, size, "%s%s%s", why, what ? ": " : "", what ? what : "");
    return -1;
}

/* Zeroing first leaves count at 0 after any failure; returns 0 once the directory is indexed, -1
   with a message otherwise. */
int orin_zip_open(struct orin_zip *z, const char *path, char *err, size_t err_size) {
    memset(z, 0, sizeof *z);
    snprintf(z->path, sizeof z->path, "%s", path);
    FILE *f = fopen(path, "rb");
    if (!f) return fail(err, err_size, "cannot open", path);
    /* Room for the 22-byte end record plus up to 1024 bytes of archive comment; a longer comment
       leaves the record outside this window and the open fails. */
    uint8_t tail[22 + 1024];
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    /* take is the smaller of the file size and the buffer: a 500-byte file is read whole from
       offset 0. */
    long take = size < (long)sizeof tail ? size : (long)sizeof tail;
    /* Testing size < 22 first also rejects the -1 from a failed seek before take is used. */
    if (size < 22 || fseek(f, size - take, SEEK_SET) || fread(tail, 1, (size_t)take, f) != (size_t)take) {
        fclose(f);
        return fail(err, err_size, "not a ZIP archive", path);
    }
    /* The end record is the last "PK\5\6" that leaves room for its comment. */
    long end = -1;
    for (long i = take - 22; i >= 0; i--)
        if (tail[i] == 'P' && tail[i + 1] == 'K' && tail[i + 2] == 5 && tail[i + 3] == 6) {
            end = i;
            break;
        }
    if (end < 0) {
        fclose(f);
        return fail(err, err_size, "no central directory", path);
    }
    /* The end record holds the entry count at byte 10, the directory size at 12 and its offset at
       16. */
    uint32_t count = le16(tail + end + 10), dir_size = le32(tail + end + 12), dir_off = le32(tail + end + 16);
    /* The sum is done in long so it cannot wrap, and the 1 MiB cap bounds the allocation. */
    if ((long)dir_off + (long)dir_size > size || dir_size > (1u << 20)) {
        fclose(f);
        return fail(err, err_size, "central directory out of range", path);
    }
    /* Asking for at least one byte means NULL can only mean out of memory. */
    uint8_t *dir = (uint8_t *)malloc(dir_size ? dir_size : 1);
    if (!dir || fseek(f, (long)dir_off, SEEK_SET) || fread(dir, 1, dir_size, f) != dir_size) {
        free(dir);
        fclose(f);
        return fail(err, err_size, "cannot read the central directory", path);
    }
    fclose(f);
    size_t pos = 0;
    for (uint32_t i = 0; i < count && z->count < ORIN_ZIP_MAX; i++) {
        /* pos never passes dir_size, so the subtraction cannot wrap; a short record or wrong
           signature ends the walk and keeps the entries already stored. */
        if (dir_size - pos < 46 || le32(dir + pos) != 0x02014b50) break;
        uint32_t name_len = le16(dir + pos + 28), extra = le16(dir + pos + 30), comment = le16(dir + pos + 32);
        if (dir_size - pos - 46 < name_len + extra + comment) break;
        struct orin_zip_entry *e = &z->entry[z->count];
        /* Names too long for the field are skipped, but pos still advances, so later entries are
           found. */
        if (name_len < sizeof e->name) {
            memcpy(e->name, dir + pos + 46, name_len);
            e->name[name_len] = 0;
            e->method = (uint16_t)le16(dir + pos + 10);
            e->csize = le32(dir + pos + 20);
            e->usize = le32(dir + pos + 24);
            e->offset = le32(dir + pos + 42);
            z->count++;
        }
        pos += 46 + name_len + extra + comment;
    }
    free(dir);
    return 0;
}

/* Exact byte comparison in directory order; the first of duplicate names wins. */
const struct orin_zip_entry *orin_zip_find(const struct orin_zip *z, const char *name) {
    for (int i = 0; i < z->count; i++)
        if (!strcmp(z->entry[i].name, name)) return &z->entry[i];
    return NULL;
}

uint8_t *orin_zip_read(const struct orin_zip *z, const char *name, size_t *len, char *err, size_t err_size) {
    const struct orin_zip_entry *e = orin_zip_find(z, name);
    if (!e) return fail(err, err_size, "no such entry", name), NULL;
    /* Only stored (0) and deflated (8) entries; a stored one must have equal sizes, and output is
       capped at 64 MiB. */
    if ((e->method != 0 && e->method != 8) || (e->method == 0 && e->csize != e->usize) || e->usize > (64u << 20)) {
        fail(err, err_size, "unsupported entry", name);
        return NULL;
    }
    FILE *f = fopen(z->path, "rb");
    if (!f) return fail(err, err_size, "cannot open", z->path), NULL;
    uint8_t local[30];
    uint8_t *packed = NULL, *out = NULL;
    if (fseek(f, (long)e->offset, SEEK_SET) || fread(local, 1, 30, f) != 30 || le32(local) != 0x04034b50) {
        fail(err, err_size, "bad local header", name);
        goto done;
    }
    /* Data follows the 30-byte local header plus its own name and extra lengths: offset 100, name
       5, extra 0 gives 135. */
    if (fseek(f, (long)(e->offset + 30 + le16(local + 26) + le16(local + 28)), SEEK_SET)) {
        fail(err, err_size, "bad local header", name);
        goto done;
    }
    /* The extra byte keeps zero-size entries non-NULL and leaves room for the terminator. */
    packed = (uint8_t *)malloc(e->csize + 1);
    out = (uint8_t *)malloc(e->usize + 1);
    if (!packed || !out || fread(packed, 1, e->csize, f) != e->csize) {
        fail(err, err_size, "cannot read", name);
        free(out);
        out = NULL;
        goto done;
    }
    if (e->method == 0) {
        memcpy(out, packed, e->usize);
    } else if (orin_inflate(packed, e->csize, out, e->usize, 0) != (long)e->usize) {
        fail(err, err_size, "corrupt compressed entry", name);
        free(out);
        out = NULL;
        goto done;
    }
    /* The terminator lets text entries serve as C strings; len excludes it and the caller frees
       the buffer. */
    out[e->usize] = 0;
    *len = e->usize;
/* Every failure path reaches here with out NULL and *len untouched. */
done:
    free(packed);
    fclose(f);
    return out;
}
