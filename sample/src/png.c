/* PNG decoder for the game's textures: 8-bit, non-interlaced images in any of the four direct
 * colour types, expanded to RGBA. */
#include "assets.h"

/* Both sides are capped so the RGBA buffer stays bounded: at 4096 by 4096 it is 4096 * 4096 * 4
   bytes, 64 MiB, and each filtered row is at most 1 + 4096 * 4 bytes. */
#define PNG_MAX_SIDE 4096

/* Reads a 32-bit big-endian value, the byte order of every PNG length and header field. */
static uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

/* Writes the message only when a buffer with room was given, so callers may pass NULL and 0 to
   ignore errors. */
static void fail(char *err, size_t size, const char *why) {
    if (err && size) snprintf(err, size, "%s", why);
}

/* Picks whichever of left (a), up (b) or up-left (c) is nearest to a + b - c, preferring a, then
   b. For a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so c is returned. */
static int paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

/* Undoes the per-row filters in place; raw holds height rows of 1 + stride bytes. */
static int unfilter(uint8_t *raw, int height, size_t stride, int bpp) {
    /* NULL on the first row, so up and up-left read as 0 there, as the filters require. */
    uint8_t *prev = NULL;
    for (int y = 0; y < height; y++) {
        uint8_t *row = raw + (size_t)y * (stride + 1);
        int type = row[0];
        uint8_t *px = row + 1;
        for (size_t i = 0; i < stride; i++) {
            /* Left and up-left are zero for the first bpp bytes of a row; bpp is the channel count
               because every sample is one byte. */
            int a = i >= (size_t)bpp ? px[i - bpp] : 0;
            int b = prev ? prev[i] : 0;
            /* px[i - bpp] and prev[] already hold unfiltered bytes, since each row is undone left
               to right and top to bottom; the filters are defined on reconstructed values. */
            int c = prev && i >= (size_t)bpp ? prev[i - bpp] : 0;
            int add;
            switch (type) {
            case 0: add = 0; break;
            case 1: add = a; break;
            case 2: add = b; break;
            /* Average filter: floor of (left + up) / 2, summed in int so it cannot wrap before the
               shift. */
            case 3: add = (a + b) >> 1; break;
            case 4: add = paeth(a, b, c); break;
            /* Any filter type above 4 stops decoding; the caller reports it as a bad row filter. */
            default: return -1;
            }
            /* The cast makes the sum wrap modulo 256, as the format requires. */
            px[i] = (uint8_t)(px[i] + add);
        }
        prev = px;
    }
    return 0;
}

uint8_t *orin_png_decode(const uint8_t *data, size_t len, int *w_out, int *h_out, char *err, size_t err_size) {
    static const uint8_t magic[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    /* 8 signature bytes plus a full IHDR chunk (4 length, 4 type, 13 body, 4 CRC = 25) is the
       smallest input worth parsing; the comma expression records the message and returns NULL. */
    if (len < 8 + 25 || memcmp(data, magic, 8)) return fail(err, err_size, "not a PNG file"), NULL;
    size_t pos = 8;
    uint32_t width = 0, height = 0;
    int channels = 0, seen_header = 0;
    uint8_t *idat = NULL;
    size_t idat_len = 0;
    for (;;) {
        /* pos never passes len, because a chunk is only stepped over after its length fits, so
           this subtraction cannot wrap. */
        if (len - pos < 12) {
            fail(err, err_size, "truncated chunk");
            goto bad;
        }
        uint32_t clen = be32(data + pos);
        const uint8_t *type = data + pos + 4, *body = data + pos + 8;
        /* Each chunk needs 12 bytes of framing (length, type, CRC) around its body; the CRC itself
           is stepped over, not checked. */
        if (clen > len - pos - 12) {
            fail(err, err_size, "chunk runs past the end");
            goto bad;
        }
        if (!memcmp(type, "IHDR", 4)) {
            if (clen != 13) {
                fail(err, err_size, "bad header");
                goto bad;
            }
            width = be32(body);
            height = be32(body + 4);
            int depth = body[8], ctype = body[9], interlace = body[12];
            /* Colour types 0, 2, 4 and 6 give grey, RGB, grey+alpha and RGBA; the palette type 3
               and any other value map to 0 and are rejected just below. */
            channels = ctype == 0 ? 1 : ctype == 2 ? 3 : ctype == 4 ? 2 : ctype == 6 ? 4 : 0;
            /* body[10] and body[11] are the compression and filter methods, and both must be 0. */
            if (depth != 8 || !channels || interlace || body[10] || body[11]) {
                fail(err, err_size, "unsupported PNG format (8-bit, direct colour, not interlaced only)");
                goto bad;
            }
            if (!width || !height || width > PNG_MAX_SIDE || height > PNG_MAX_SIDE) {
                fail(err, err_size, "bad image size");
                goto bad;
            }
            seen_header = 1;
        } else if (!memcmp(type, "IDAT", 4)) {
            /* IDAT needs width and height to size the output, so it is only accepted after IHDR. */
            if (!seen_header) {
                fail(err, err_size, "image data before the header");
                goto bad;
            }
            /* Every IDAT body is appended to one buffer, because the compressed stream may be
               split over several chunks; the extra byte keeps a zero-length first chunk from
               asking realloc for 0 bytes. */
            uint8_t *grown = (uint8_t *)realloc(idat, idat_len + clen + 1);
            if (!grown) {
                fail(err, err_size, "out of memory");
                goto bad;
            }
            idat = grown;
            memcpy(idat + idat_len, body, clen);
            idat_len += clen;
        } else if (!memcmp(type, "IEND", 4)) {
            /* Chunks other than IHDR, IDAT and IEND are stepped over unread. */
            break;
        }
        pos += 12 + clen;
    }
    if (!seen_header || !idat) {
        fail(err, err_size, "no image data");
        goto bad;
    }
    {
        /* Each row is one filter byte plus width * channels samples; a 100 by 2 RGB image gives
           stride 300 and raw_len 602. */
        size_t stride = (size_t)width * channels, raw_len = (stride + 1) * height;
        uint8_t *raw = (uint8_t *)malloc(raw_len);
        uint8_t *rgba = (uint8_t *)malloc((size_t)width * height * 4);
        if (!raw || !rgba) {
            free(raw);
            free(rgba);
            fail(err, err_size, "out of memory");
            goto bad;
        }
        /* The compressed buffer is no longer needed after this, so it is freed at once and cleared
           so the shared exit path cannot free it again. */
        long got = orin_inflate(idat, idat_len, raw, raw_len, 1);
        free(idat);
        idat = NULL;
        /* Output must be exactly raw_len bytes; a short, long or failed inflate is reported as
           corrupt data before any filter is undone. */
        if (got != (long)raw_len || unfilter(raw, (int)height, stride, channels)) {
            free(raw);
            free(rgba);
            fail(err, err_size, got != (long)raw_len ? "corrupt image data" : "bad row filter");
            return NULL;
        }
        /* The source skips each row's filter byte, and grey is copied into R, G and B, with alpha
           255 when the image has none. */
        for (uint32_t y = 0; y < height; y++) {
            const uint8_t *src = raw + (size_t)y * (stride + 1) + 1;
            uint8_t *dst = rgba + (size_t)y * width * 4;
            for (uint32_t x = 0; x < width; x++, src += channels, dst += 4) {
                switch (channels) {
                case 1: dst[0] = dst[1] = dst[2] = src[0]; dst[3] = 255; break;
                case 2: dst[0] = dst[1] = dst[2] = src[0]; dst[3] = src[1]; break;
                case 3: dst[0] = src[0]; dst[1] = src[1]; dst[2] = src[2]; dst[3] = 255; break;
                default: memcpy(dst, src, 4); break;
                }
            }
        }
        free(raw);
        *w_out = (int)width;
        *h_out = (int)height;
        return rgba;
    }
/* Reached only before raw and rgba exist, so the collected IDAT data is the only allocation left
   to free. */
bad:
    free(idat);
    return NULL;
}
