// Guest C library: the guest heap, byte memory and strings, character classes, case mapping
// and the locale records.
#include "libc/libc_internal.h"

#include <cstdlib>
#include <cstring>

#include "core/core.h"

namespace {

// Each guest block is preceded by 16 bytes: the host allocation's address, then the requested
// size.
constexpr uint64_t kHeader = 16;

// Lays out a block inside a host allocation: host address at A-16, size at A-8.
uint64_t place_block(void *host, uint64_t a, uint64_t size) {
    uint64_t *hdr = rt_ptr<uint64_t>(a - kHeader);
    hdr[0] = rt_addr(host);
    hdr[1] = size;
    return a;
}

// Returns the requested size recorded in the header; realloc uses it to bound its copy.
uint64_t block_size(uint64_t a) { return rt_ptr<uint64_t>(a - kHeader)[1]; }

} // namespace

// Asking for size + 32 leaves room for the header and the rounding. For host 0x1008, a = (0x1008 +
// 31) & ~15 = 0x1020, the header sits at 0x1010, and the block ends at 0x1020 + size, inside
// 0x1008 + size + 32.
uint64_t rt_guest_malloc(uint64_t size) {
    // A size within 32 bytes of 2^64 would wrap into a tiny host request.
    if (size > UINT64_MAX - 2 * kHeader) return 0;
    void *host = std::malloc(size + 2 * kHeader);
    if (!host) return 0;
    uint64_t a = (rt_addr(host) + kHeader + 15) & ~(uint64_t)15;
    return place_block(host, a, size);
}

void rt_guest_free(uint64_t block) {
    // The host address is recovered from the header, so only blocks laid out by place_block may
    // come here.
    if (block) std::free(rt_ptr<void>(rt_ptr<uint64_t>(block - kHeader)[0]));
}

// ---- heap ----

RT_SHIM(malloc) { rt_ret_u64(s, rt_guest_malloc(rt_arg_u64(s, 0))); }

RT_SHIM(calloc) {
    uint64_t total;
    // A product that wraps returns null rather than a small block.
    if (__builtin_mul_overflow(rt_arg_u64(s, 0), rt_arg_u64(s, 1), &total)) return rt_ret_u64(s, 0);
    uint64_t a = rt_guest_malloc(total);
    if (a) std::memset(rt_ptr<void>(a), 0, total);
    rt_ret_u64(s, a);
}

RT_SHIM(free) { rt_guest_free(rt_arg_u64(s, 0)); }

RT_SHIM(realloc) {
    uint64_t old = rt_arg_u64(s, 0), size = rt_arg_u64(s, 1);
    // realloc of null acts as malloc, and a size of 0 frees and returns 0.
    if (!old) return rt_ret_u64(s, rt_guest_malloc(size));
    if (size == 0) {
        rt_guest_free(old);
        return rt_ret_u64(s, 0);
    }
    // A new block is always allocated and min(old size, new size) bytes are copied. If the
    // allocation fails, the old block is left as it was.
    uint64_t a = rt_guest_malloc(size);
    if (!a) return rt_ret_u64(s, 0);
    uint64_t keep = block_size(old) < size ? block_size(old) : size;
    std::memcpy(rt_ptr<void>(a), rt_ptr<void>(old), keep);
    rt_guest_free(old);
    rt_ret_u64(s, a);
}

RT_SHIM(posix_memalign) {
    uint64_t out = rt_arg_u64(s, 0), align = rt_arg_u64(s, 1), size = rt_arg_u64(s, 2);
    // Alignments below 16 are raised to 16 so the header stays 16-byte aligned.
    if (align < 16) align = 16;
    uint64_t total;
    if (__builtin_add_overflow(size, align + kHeader, &total) || align > UINT64_MAX / 2)
        return rt_ret_int(s, RT_GUEST_ENOMEM);
    void *host = std::malloc(total);
    if (!host) return rt_ret_int(s, RT_GUEST_ENOMEM);
    // Division instead of a mask keeps the block inside the allocation for any alignment.
    uint64_t a = (rt_addr(host) + align + 15) / align * align;
    *rt_ptr<uint64_t>(out) = place_block(host, a, size);
    rt_ret_int(s, 0);
}

// ---- byte memory and strings ----

RT_SHIM(memcpy) { std::memcpy(rt_arg_ptr<void>(s, 0), rt_arg_ptr<void>(s, 1), rt_arg_u64(s, 2)); }
RT_SHIM(memmove) { std::memmove(rt_arg_ptr<void>(s, 0), rt_arg_ptr<void>(s, 1), rt_arg_u64(s, 2)); }
RT_SHIM(memset) { std::memset(rt_arg_ptr<void>(s, 0), rt_arg_i32(s, 1), rt_arg_u64(s, 2)); }
RT_SHIM(memcmp) {
    rt_ret_int(s, std::memcmp(rt_arg_ptr<void>(s, 0), rt_arg_ptr<void>(s, 1), rt_arg_u64(s, 2)));
}
RT_SHIM(memchr) { rt_ret_ptr(s, std::memchr(rt_arg_ptr<void>(s, 0), rt_arg_i32(s, 1), rt_arg_u64(s, 2))); }
RT_SHIM(strlen) { rt_ret_u64(s, std::strlen(rt_arg_ptr<char>(s, 0))); }
RT_SHIM(strcmp) { rt_ret_int(s, std::strcmp(rt_arg_ptr<char>(s, 0), rt_arg_ptr<char>(s, 1))); }
RT_SHIM(strncmp) {
    rt_ret_int(s, std::strncmp(rt_arg_ptr<char>(s, 0), rt_arg_ptr<char>(s, 1), rt_arg_u64(s, 2)));
}
// With only the "C" locale, collation is plain byte order.
RT_SHIM(strcoll) { rt_ret_int(s, std::strcmp(rt_arg_ptr<char>(s, 0), rt_arg_ptr<char>(s, 1))); }
RT_SHIM(strcpy) { std::strcpy(rt_arg_ptr<char>(s, 0), rt_arg_ptr<char>(s, 1)); }
RT_SHIM(strncpy) { std::strncpy(rt_arg_ptr<char>(s, 0), rt_arg_ptr<char>(s, 1), rt_arg_u64(s, 2)); }
RT_SHIM(strcat) { std::strcat(rt_arg_ptr<char>(s, 0), rt_arg_ptr<char>(s, 1)); }
RT_SHIM(strrchr) { rt_ret_ptr(s, std::strrchr(rt_arg_ptr<char>(s, 0), rt_arg_i32(s, 1))); }
RT_SHIM(strstr) { rt_ret_ptr(s, std::strstr(rt_arg_ptr<char>(s, 0), rt_arg_ptr<char>(s, 1))); }

// The identity transform copies up to n bytes and returns the full source length, so a result of n
// or more means the copy was cut short and is not terminated.
RT_SHIM(strxfrm) {
    const char *src = rt_arg_ptr<char>(s, 1);
    if (rt_arg_u64(s, 2) > 0) std::strncpy(rt_arg_ptr<char>(s, 0), src, rt_arg_u64(s, 2));
    rt_ret_u64(s, std::strlen(src));
}

RT_SHIM(strerror) { rt_ret_ptr(s, std::strerror(rt_arg_i32(s, 0))); }

RT_SHIM(strerror_r) {
    char *buf = rt_arg_ptr<char>(s, 1);
    uint64_t len = rt_arg_u64(s, 2);
    if (len > 0) {
        // The message is cut to len - 1 bytes and always terminated; 0 is returned even when it
        // was cut.
        std::strncpy(buf, std::strerror(rt_arg_i32(s, 0)), len);
        buf[len - 1] = 0;
    }
    rt_ret_int(s, 0);
}

// ---- character classes and case mapping (the ASCII "C" locale) ----

namespace {

enum : uint8_t {
    C_SPACE = 1,
    C_LOWER = 2,
    C_UPPER = 4,
    C_DIGIT = 8,
    C_XDIGIT = 16,
    C_PUNCT = 32,
    C_CNTRL = 64,
    C_BLANK = 128
};

struct ctype_table {
    uint8_t bits[128];
    // The constructor is constexpr, so the table is computed at compile time and covers codes 0 to
    // 127 only.
    constexpr ctype_table() : bits{} {
        for (int c = 0; c < 128; c++) {
            uint8_t b = 0;
            if (c == ' ' || (c >= '\t' && c <= '\r')) b |= C_SPACE;
            if (c >= 'a' && c <= 'z') b |= C_LOWER;
            if (c >= 'A' && c <= 'Z') b |= C_UPPER;
            if (c >= '0' && c <= '9') b |= C_DIGIT | C_XDIGIT;
            if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) b |= C_XDIGIT;
            if (c < 32 || c == 127) b |= C_CNTRL;
            // Punctuation means a printable, non-space character that is neither a letter nor a
            // digit.
            if (c > 32 && c < 127 && !(b & (C_LOWER | C_UPPER | C_DIGIT))) b |= C_PUNCT;
            if (c == ' ' || c == '\t') b |= C_BLANK;
            bits[c] = b;
        }
    }
};
constexpr ctype_table kCtype;

// Byte classes take an int; wide classes look at the low 32 bits as unsigned.
int byte_class(uint64_t x, uint8_t mask) {
    int32_t c = (int32_t)x;
    return c >= 0 && c < 128 && (kCtype.bits[c] & mask) ? 1 : 0;
}
int wide_class(uint64_t x, uint8_t mask) {
    // Read as unsigned, -1 becomes 0xFFFFFFFF, which falls outside the table and gives 0.
    uint32_t c = (uint32_t)x;
    return c < 128 && (kCtype.bits[c] & mask) ? 1 : 0;
}

} // namespace

RT_SHIM(isspace) { rt_ret_int(s, byte_class(rt_arg_u64(s, 0), C_SPACE)); }
RT_SHIM(islower) { rt_ret_int(s, byte_class(rt_arg_u64(s, 0), C_LOWER)); }
RT_SHIM(isupper) { rt_ret_int(s, byte_class(rt_arg_u64(s, 0), C_UPPER)); }
RT_SHIM(isxdigit) { rt_ret_int(s, byte_class(rt_arg_u64(s, 0), C_XDIGIT)); }
RT_SHIM(iswalpha) { rt_ret_int(s, wide_class(rt_arg_u64(s, 0), C_LOWER | C_UPPER)); }
RT_SHIM(iswblank) { rt_ret_int(s, wide_class(rt_arg_u64(s, 0), C_BLANK)); }
RT_SHIM(iswcntrl) { rt_ret_int(s, wide_class(rt_arg_u64(s, 0), C_CNTRL)); }
RT_SHIM(iswdigit) { rt_ret_int(s, wide_class(rt_arg_u64(s, 0), C_DIGIT)); }
RT_SHIM(iswlower) { rt_ret_int(s, wide_class(rt_arg_u64(s, 0), C_LOWER)); }
RT_SHIM(iswprint) { rt_ret_int(s, rt_arg_u32(s, 0) >= 32 && rt_arg_u32(s, 0) < 127 ? 1 : 0); }
RT_SHIM(iswpunct) { rt_ret_int(s, wide_class(rt_arg_u64(s, 0), C_PUNCT)); }
RT_SHIM(iswspace) { rt_ret_int(s, wide_class(rt_arg_u64(s, 0), C_SPACE)); }
RT_SHIM(iswupper) { rt_ret_int(s, wide_class(rt_arg_u64(s, 0), C_UPPER)); }
RT_SHIM(iswxdigit) { rt_ret_int(s, wide_class(rt_arg_u64(s, 0), C_XDIGIT)); }

// Only ASCII letters change; every other value, EOF included, comes back unchanged.
RT_SHIM(tolower) {
    int32_t c = rt_arg_i32(s, 0);
    rt_ret_int(s, c >= 'A' && c <= 'Z' ? c + 32 : c);
}
RT_SHIM(toupper) {
    int32_t c = rt_arg_i32(s, 0);
    rt_ret_int(s, c >= 'a' && c <= 'z' ? c - 32 : c);
}
RT_SHIM(towlower) {
    uint32_t c = rt_arg_u32(s, 0);
    rt_ret_uint(s, c >= 'A' && c <= 'Z' ? c + 32 : c);
}
RT_SHIM(towupper) {
    uint32_t c = rt_arg_u32(s, 0);
    rt_ret_uint(s, c >= 'a' && c <= 'z' ? c - 32 : c);
}

// ---- locale: one "C" locale, one locale object, one lconv record ----

namespace {

// bionic's arm64 struct lconv: ten string pointers, then fourteen char fields.
struct guest_lconv {
    // With 8-byte pointers the ten strings take 80 bytes; the fourteen chars plus 2 padding bytes
    // make the 96 checked below.
    const char *strings[10];
    char chars[14];
    char padding[2];
};
static_assert(sizeof(guest_lconv) == 96, "guest lconv");

// One static record is shared by every caller. locale_object is handed out only as an opaque
// handle.
struct {
    alignas(16) uint8_t locale_object[64];
    guest_lconv lconv;
} s_locale;

const char kLocaleName[] = "C";
const char kEmpty[] = "";

} // namespace

RT_SHIM(setlocale) { rt_ret_ptr(s, kLocaleName); }
// newlocale ignores its arguments and always returns the same object, so freelocale has nothing to
// release.
RT_SHIM(newlocale) { rt_ret_ptr(s, s_locale.locale_object); }
RT_SHIM(uselocale) { rt_ret_ptr(s, s_locale.locale_object); }
RT_SHIM(freelocale) {}

RT_SHIM(localeconv) {
    guest_lconv &lc = s_locale.lconv;
    lc.strings[0] = ".";
    for (int i = 1; i < 10; i++)
        lc.strings[i] = kEmpty;
    // 127 is CHAR_MAX, the C library's mark for "not available" in the lconv char fields.
    std::memset(lc.chars, 127, sizeof lc.chars);
    rt_ret_ptr(s, &lc);
}
