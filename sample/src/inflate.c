/* Deflate decoder for the game's own files: zlib streams inside PNG images and raw deflate
 * entries inside the APK. Canonical Huffman decoding by code length counts, every read checked
 * against the input and output lengths. */
#include "assets.h"

#define MAX_BITS 15

/* Bit reader taking bits least significant first: buf holds count unread bits, and bad is set once
   a read would pass len, after which reads yield zero. */
struct bits {
    const uint8_t *in;
    size_t len, pos;
    uint32_t buf;
    int count;
    int bad;
};

/* Canonical Huffman table: count[len] is the number of codes of each length and symbol lists the
   symbols sorted by length, then value, which is all decode needs. */
struct huffman {
    int16_t count[MAX_BITS + 1];
    int16_t symbol[288];
};

/* Ors whole input bytes in above the bits already held until n are available; with 3 held and n =
   5, one byte goes in at bit 3, count becomes 11, then 6 after the take. On short input it sets
   bad and returns 0, so callers test bad before using the value. */
static uint32_t need(struct bits *b, int n) {
    while (b->count < n) {
        if (b->pos >= b->len) {
            b->bad = 1;
            return 0;
        }
        b->buf |= (uint32_t)b->in[b->pos++] << b->count;
        b->count += 8;
    }
    uint32_t v = b->buf & ((1u << n) - 1);
    b->buf >>= n;
    b->count -= n;
    return v;
}

/* Builds the decoding table; returns nonzero when the lengths describe an over-full code. */
static int build(struct huffman *h, const uint8_t *lengths, int n) {
    int16_t offs[MAX_BITS + 1];
    memset(h->count, 0, sizeof h->count);
    for (int i = 0; i < n; i++) h->count[lengths[i]]++;
    /* Every length zero is an empty code, accepted here; decode then matches nothing and fails. */
    if (h->count[0] == n) return 0;
    /* left is the number of codes still free at each length, doubling per length from one root; it
       goes negative only for an over-full set, such as three codes of length 1. Incomplete codes
       are accepted. */
    int left = 1;
    for (int len = 1; len <= MAX_BITS; len++) {
        left <<= 1;
        left -= h->count[len];
        if (left < 0) return 1;
    }
    /* offs[len] is where the symbols of that length begin in symbol; filling in index order gives
       the canonical order. */
    offs[1] = 0;
    for (int len = 1; len < MAX_BITS; len++) offs[len + 1] = offs[len] + h->count[len];
    for (int i = 0; i < n; i++)
        if (lengths[i]) h->symbol[offs[lengths[i]]++] = (int16_t)i;
    return 0;
}

/* Reads the code one bit at a time, first bit highest; first is the first code of the current
   length and index where its symbols start, so the code is complete once it lies below first +
   count. Returns -1 on short input or when no length up to 15 matches. */
static int decode(struct bits *b, const struct huffman *h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= MAX_BITS; len++) {
        code |= (int)need(b, 1);
        if (b->bad) return -1;
        int count = h->count[len];
        if (code - count < first) return h->symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

static const uint16_t len_base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                      35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

/* Decodes into out until end-of-block symbol 256; *at carries the output position across blocks,
   so back-references may reach into earlier blocks. */
static int codes(struct bits *b, uint8_t *out, size_t cap, size_t *at, const struct huffman *lit, const struct huffman *dist) {
    for (;;) {
        int sym = decode(b, lit);
        if (sym < 0) return -1;
        if (sym < 256) {
            if (*at >= cap) return -1;
            out[(*at)++] = (uint8_t)sym;
        } else if (sym == 256) {
            return 0;
        } else {
            /* Length symbols 257 to 285 index the base and extra-bit tables; 286 and 287 can only
               come from the fixed code and are rejected. */
            sym -= 257;
            if (sym >= 29) return -1;
            size_t len = len_base[sym] + need(b, len_extra[sym]);
            int ds = decode(b, dist);
            if (ds < 0 || ds >= 30) return -1;
            size_t d = dist_base[ds] + need(b, dist_extra[ds]);
            /* A match must start inside the output and fit in cap; the byte-by-byte copy lets an
               overlapping match repeat a run, as d = 1 with len = 5 writes the last byte five more
               times. */
            if (b->bad || d > *at || len > cap - *at) return -1;
            for (size_t i = 0; i < len; i++, (*at)++) out[*at] = out[*at - d];
        }
    }
}

/* The fixed code is shared by the main and the loader thread: built once. */
static struct huffman fixed_lit, fixed_dist;
static pthread_once_t fixed_once = PTHREAD_ONCE_INIT;

static void make_fixed(void) {
    uint8_t l[288];
    int i = 0;
    for (; i < 144; i++) l[i] = 8;
    for (; i < 256; i++) l[i] = 9;
    for (; i < 280; i++) l[i] = 7;
    for (; i < 288; i++) l[i] = 8;
    build(&fixed_lit, l, 288);
    for (i = 0; i < 30; i++) l[i] = 5;
    build(&fixed_dist, l, 30);
}

static int fixed_block(struct bits *b, uint8_t *out, size_t cap, size_t *at) {
    pthread_once(&fixed_once, make_fixed);
    return codes(b, out, cap, at, &fixed_lit, &fixed_dist);
}

static int dynamic_block(struct bits *b, uint8_t *out, size_t cap, size_t *at) {
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    /* Literal/length and distance lengths sit back to back, at most 286 + 30, so a repeat run may
       cross from one set into the other. */
    uint8_t lengths[320];
    struct huffman lit, dist, lencode;
    /* The counts are stored minus 257, 1 and 4. */
    int nlen = (int)need(b, 5) + 257, ndist = (int)need(b, 5) + 1, ncode = (int)need(b, 4) + 4;
    if (b->bad || nlen > 286 || ndist > 30) return -1;
    memset(lengths, 0, sizeof lengths);
    for (int i = 0; i < ncode; i++) lengths[order[i]] = (uint8_t)need(b, 3);
    if (b->bad || build(&lencode, lengths, 19)) return -1;
    int i = 0;
    while (i < nlen + ndist) {
        int sym = decode(b, &lencode);
        if (sym < 0) return -1;
        if (sym < 16) {
            lengths[i++] = (uint8_t)sym;
            continue;
        }
        uint8_t value = 0;
        int repeat;
        /* 16 repeats the previous length 3 to 6 times and needs one before it; 17 and 18 repeat
           zero 3 to 10 and 11 to 138 times. */
        if (sym == 16) {
            if (i == 0) return -1;
            value = lengths[i - 1];
            repeat = 3 + (int)need(b, 2);
        } else if (sym == 17) {
            repeat = 3 + (int)need(b, 3);
        } else {
            repeat = 11 + (int)need(b, 7);
        }
        if (b->bad || i + repeat > nlen + ndist) return -1;
        while (repeat--) lengths[i++] = value;
    }
    /* A block with no end-of-block code could never finish. */
    if (lengths[256] == 0) return -1;
    if (build(&lit, lengths, nlen) || build(&dist, lengths + nlen, ndist)) return -1;
    return codes(b, out, cap, at, &lit, &dist);
}

/* Returns the number of bytes written to out, or -1 on any malformed, truncated or oversized
   stream; zlib adds the two-byte header and the Adler-32 trailer around the deflate data. */
long orin_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap, int zlib) {
    struct bits b = {in, in_len, 0, 0, 0, 0};
    if (zlib) {
        /* The header must name deflate, be a multiple of 31 read as a 16-bit number, and not ask
           for a preset dictionary. */
        if (in_len < 2 || (in[0] & 15) != 8 || ((in[0] << 8) | in[1]) % 31 || (in[1] & 0x20)) return -1;
        b.pos = 2;
    }
    size_t at = 0;
    int last;
    do {
        last = (int)need(&b, 1);
        int type = (int)need(&b, 2);
        if (b.bad) return -1;
        int r;
        if (type == 0) {
            /* Stored blocks begin on a byte boundary; the bits dropped from buf belong to the byte
               already read. */
            b.buf = 0;
            b.count = 0;
            if (b.len - b.pos < 4) return -1;
            size_t len = b.in[b.pos] | (b.in[b.pos + 1] << 8);
            size_t nlen = b.in[b.pos + 2] | (b.in[b.pos + 3] << 8);
            b.pos += 4;
            if (len != (~nlen & 0xffff) || len > b.len - b.pos || len > out_cap - at) return -1;
            memcpy(out + at, b.in + b.pos, len);
            b.pos += len;
            at += len;
            r = 0;
        } else if (type == 1) {
            r = fixed_block(&b, out, out_cap, &at);
        } else if (type == 2) {
            r = dynamic_block(&b, out, out_cap, &at);
        } else {
            return -1;
        }
        if (r) return -1;
    } while (!last);
    if (zlib) {
        /* The Adler-32 of the output follows in the next whole bytes. */
        size_t trailer = b.pos - (size_t)(b.count / 8);
        if (b.len - trailer < 4) return -1;
        /* Adler-32 of the output; the trailer stores c in the high half and a in the low half,
           most significant byte first. */
        uint32_t a = 1, c = 0;
        for (size_t i = 0; i < at; i++) {
            a = (a + out[i]) % 65521;
            c = (c + a) % 65521;
        }
        const uint8_t *t = b.in + trailer;
        if (((uint32_t)t[0] << 24 | (uint32_t)t[1] << 16 | (uint32_t)t[2] << 8 | t[3]) != (c << 16 | a)) return -1;
    }
    return (long)at;
}
