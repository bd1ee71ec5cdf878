/*
 * Collects output characters in one static 4096-byte buffer and writes them to a descriptor in
 * blocks. io_begin sets the descriptor and empties the buffer. Every printer feeds bytes through
 * put. Bytes reach the descriptor only when the buffer fills or io_end runs, so each test must
 * call io_end last.
 */
#include "corpus.h"

static struct {
    int fd;
    int len;
    char buf[4096];
} s_io;

static void flush(void) {
    if (s_io.len) write(s_io.fd, s_io.buf, (unsigned long)s_io.len);
    s_io.len = 0;
}

static void put(char c) {
    /* Writes the buffer out before storing when it is full, so len never exceeds 4096. */
    if (s_io.len == (int)sizeof s_io.buf) flush();
    s_io.buf[s_io.len++] = c;
}

void io_begin(int fd) {
    s_io.fd = fd;
    s_io.len = 0;
}

void io_end(void) { flush(); }

void p_str(const char *s) {
    while (*s) put(*s++);
}

void p_u64(uint64_t v) {
    char t[24];
    int n = 0;
    /* Digits come out least significant first and are emitted in reverse; the do-while makes 0
       print as "0". */
    do {
        t[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) put(t[--n]);
}

void p_i64(int64_t v) {
    if (v < 0) {
        put('-');
        /* The unsigned negation gives the magnitude even for INT64_MIN, where -v would overflow. */
        p_u64(0 - (uint64_t)v);
    } else {
        p_u64((uint64_t)v);
    }
}

void p_hex(uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    p_str("0x");
    int started = 0;
    for (int i = 60; i >= 0; i -= 4) {
        int d = (int)((v >> i) & 15);
        /* Leading zero digits are dropped, and i == 0 makes zero print as "0x0". */
        if (d || started || i == 0) {
            put(digits[d]);
            started = 1;
        }
    }
}

void p_f64(double d) {
    uint64_t bits;
    memcpy(&bits, &d, 8);
    p_hex(bits);
    /* a readable approximation: integer part and six decimals, when finite and modest */
    if (d == d && d < 1e15 && d > -1e15) {
        put('(');
        if (d < 0) { put('-'); d = -d; }
        uint64_t ip = (uint64_t)d;
        p_u64(ip);
        put('.');
        /* The fraction is truncated, not rounded, to six digits: 2.5 prints "(2.500000)". */
        uint64_t frac = (uint64_t)((d - (double)ip) * 1000000.0);
        char t[6];
        for (int i = 5; i >= 0; i--) { t[i] = (char)('0' + frac % 10); frac /= 10; }
        for (int i = 0; i < 6; i++) put(t[i]);
        put(')');
    }
}

void p_f32(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    p_hex(bits);
}

void p_kv(const char *key, int64_t v) {
    p_str(key);
    p_str(" = ");
    p_i64(v);
    p_nl();
}

void p_kx(const char *key, uint64_t v) {
    p_str(key);
    p_str(" = ");
    p_hex(v);
    p_nl();
}

void p_nl(void) { put('\n'); }
