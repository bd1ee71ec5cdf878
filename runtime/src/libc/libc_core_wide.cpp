// Guest C library: wide strings and UTF-8 multibyte conversion. The guest's wchar_t is 32
// bits; the encoding has no shift state, so every conversion state argument is ignored.
#include <cstring>

#include "core/core.h"
#include "libc/libc_internal.h"

int rt_utf8_decode(const uint8_t *s, uint64_t n, uint32_t *value) {
    // No bytes counts as an incomplete sequence, not an error.
    if (n == 0) return 0;
    uint8_t lead = s[0];
    int len;
    // The lead byte sets the length; a continuation byte (0x80..0xBF) or 0xF8 and above cannot
    // start a sequence.
    if (lead < 0x80)
        len = 1;
    else if (lead < 0xC0)
        return -1;
    else if (lead < 0xE0)
        len = 2;
    else if (lead < 0xF0)
        len = 3;
    else if (lead < 0xF8)
        len = 4;
    else
        return -1;
    // An incomplete sequence returns 0 before any continuation byte is checked.
    if (n < (uint64_t)len) return 0;
    // The mask keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. Example:
    // C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    uint32_t v = len == 1 ? lead : lead & (0x7Fu >> len);
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) return -1;
        v = (v << 6) | (s[i] & 0x3F);
    }
    *value = v;
    return len;
}

int rt_utf8_encode(uint32_t v, uint8_t *out) {
    if (v < 0x80) {
        out[0] = (uint8_t)v;
        return 1;
    }
    if (v < 0x800) {
        out[0] = (uint8_t)(0xC0 | (v >> 6));
        out[1] = (uint8_t)(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        out[0] = (uint8_t)(0xE0 | (v >> 12));
        out[1] = (uint8_t)(0x80 | ((v >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (v & 0x3F));
        return 3;
    }
    // Example: 0x20AC falls in the 3-byte case and gives E2 82 AC; above 0x10FFFF out is left
    // untouched and 0 returned.
    if (v <= 0x10FFFF) {
        out[0] = (uint8_t)(0xF0 | (v >> 18));
        out[1] = (uint8_t)(0x80 | ((v >> 12) & 0x3F));
        out[2] = (uint8_t)(0x80 | ((v >> 6) & 0x3F));
        out[3] = (uint8_t)(0x80 | (v & 0x3F));
        return 4;
    }
    return 0;
}

// ---- wide strings ----

RT_SHIM(wcslen) {
    // Counts 32-bit units up to the terminator.
    const uint32_t *w = rt_arg_ptr<uint32_t>(s, 0);
    uint64_t n = 0;
    while (w[n])
        n++;
    rt_ret_u64(s, n);
}

// The count is in wide characters, hence 4 bytes each.
RT_SHIM(wmemcpy) { std::memcpy(rt_arg_ptr<void>(s, 0), rt_arg_ptr<void>(s, 1), 4 * rt_arg_u64(s, 2)); }
RT_SHIM(wmemmove) { std::memmove(rt_arg_ptr<void>(s, 0), rt_arg_ptr<void>(s, 1), 4 * rt_arg_u64(s, 2)); }

RT_SHIM(wmemset) {
    uint32_t *d = rt_arg_ptr<uint32_t>(s, 0);
    uint32_t v = rt_arg_u32(s, 1);
    for (uint64_t i = 0, n = rt_arg_u64(s, 2); i < n; i++)
        d[i] = v;
}

// Units compare as unsigned 32-bit values.
RT_SHIM(wmemcmp) {
    const uint32_t *a = rt_arg_ptr<uint32_t>(s, 0), *b = rt_arg_ptr<uint32_t>(s, 1);
    for (uint64_t i = 0, n = rt_arg_u64(s, 2); i < n; i++) {
        if (a[i] != b[i]) return rt_ret_int(s, a[i] < b[i] ? -1 : 1);
    }
    rt_ret_int(s, 0);
}

RT_SHIM(wmemchr) {
    const uint32_t *w = rt_arg_ptr<uint32_t>(s, 0);
    uint32_t v = rt_arg_u32(s, 1);
    for (uint64_t i = 0, n = rt_arg_u64(s, 2); i < n; i++) {
        if (w[i] == v) return rt_ret_ptr(s, w + i);
    }
    rt_ret_u64(s, 0);
}

// Collation is plain code-point order; no locale is consulted.
RT_SHIM(wcscoll) {
    const uint32_t *a = rt_arg_ptr<uint32_t>(s, 0), *b = rt_arg_ptr<uint32_t>(s, 1);
    while (*a == *b && *a)
        a++, b++;
    rt_ret_int(s, *a < *b ? -1 : *a > *b ? 1 : 0);
}

// The transform is the identity: up to n - 1 units and a terminator are copied, and the full
// length is returned so a caller can size the buffer; with n 0 it only measures.
RT_SHIM(wcsxfrm) {
    uint32_t *dst = rt_arg_ptr<uint32_t>(s, 0);
    const uint32_t *src = rt_arg_ptr<uint32_t>(s, 1);
    uint64_t n = rt_arg_u64(s, 2), len = 0;
    while (src[len])
        len++;
    if (n > 0) {
        uint64_t k = len < n - 1 ? len : n - 1;
        std::memcpy(dst, src, 4 * k);
        dst[k] = 0;
    }
    rt_ret_u64(s, len);
}

// ---- single characters ----

namespace {
constexpr uint64_t kSizeErr = ~0ull;        // (size_t)-1
constexpr uint64_t kSizeIncomplete = ~1ull; // (size_t)-2
} // namespace

// A UTF-8 character takes at most 4 bytes.
RT_SHIM(__ctype_get_mb_cur_max) { rt_ret_u64(s, 4); }
// Only ASCII maps between single bytes and wide characters; anything else gives WEOF (0xFFFFFFFF)
// or EOF.
RT_SHIM(btowc) { rt_ret_uint(s, rt_arg_u32(s, 0) <= 127 ? rt_arg_u32(s, 0) : 0xFFFFFFFFu); }
RT_SHIM(wctob) { rt_ret_int(s, rt_arg_u32(s, 0) <= 127 ? (int32_t)rt_arg_u32(s, 0) : -1); }

RT_SHIM(mbtowc) {
    uint64_t pwc = rt_arg_u64(s, 0), str = rt_arg_u64(s, 1);
    // A null string asks about shift state, and UTF-8 has none, so 0.
    if (!str) return rt_ret_int(s, 0);
    uint32_t v;
    int len = rt_utf8_decode(rt_ptr<uint8_t>(str), rt_arg_u64(s, 2), &v);
    // Incomplete input is treated like invalid input here: EILSEQ and -1.
    if (len <= 0) {
        s->guest_errno = RT_GUEST_EILSEQ;
        return rt_ret_int(s, -1);
    }
    if (pwc) *rt_ptr<uint32_t>(pwc) = v;
    // Decoding the terminator stores 0 and returns 0, not its length.
    rt_ret_int(s, v == 0 ? 0 : len);
}

namespace {
// No conversion state is kept: an incomplete sequence returns (size_t)-2 and the guest must offer
// those bytes again with the rest.
void mbrtowc_into(vmr_cpu *s, uint64_t pwc, uint64_t str, uint64_t n) {
    if (!str) return rt_ret_u64(s, 0);
    uint32_t v;
    int len = rt_utf8_decode(rt_ptr<uint8_t>(str), n, &v);
    if (len == 0) return rt_ret_u64(s, kSizeIncomplete);
    if (len < 0) {
        s->guest_errno = RT_GUEST_EILSEQ;
        return rt_ret_u64(s, kSizeErr);
    }
    if (pwc) *rt_ptr<uint32_t>(pwc) = v;
    rt_ret_u64(s, v == 0 ? 0 : (uint64_t)len);
}
} // namespace

RT_SHIM(mbrtowc) { mbrtowc_into(s, rt_arg_u64(s, 0), rt_arg_u64(s, 1), rt_arg_u64(s, 2)); }
// pwc is 0, so the length is found without storing the character.
RT_SHIM(mbrlen) { mbrtowc_into(s, 0, rt_arg_u64(s, 0), rt_arg_u64(s, 1)); }

RT_SHIM(wcrtomb) {
    uint8_t tmp[4];
    uint64_t dst = rt_arg_u64(s, 0);
    // With a null dst the character is encoded into tmp, so only its length is returned.
    int len = rt_utf8_encode(rt_arg_u32(s, 1), dst ? rt_ptr<uint8_t>(dst) : tmp);
    if (len == 0) {
        s->guest_errno = RT_GUEST_EILSEQ;
        return rt_ret_u64(s, kSizeErr);
    }
    rt_ret_u64(s, (uint64_t)len);
}

// ---- strings ----

namespace {

// Multibyte to wide; limited says whether nms bounds the source.
uint64_t mbs_to_wcs(vmr_cpu *s, uint64_t dst, uint64_t src_ptr, bool limited, uint64_t nms, uint64_t len) {
    // src_ptr is the guest address of the guest's source pointer, which is read here and advanced
    // on return.
    uint64_t *srcp = rt_ptr<uint64_t>(src_ptr);
    const uint8_t *p = rt_ptr<uint8_t>(*srcp);
    const uint8_t *end = p + nms;
    uint32_t *out = rt_ptr<uint32_t>(dst);
    uint64_t count = 0;
    for (;;) {
        // With a destination, stops after len units; without one only counts, reading the whole
        // source.
        if (dst && count >= len) break;
        if (limited && p == end) break;
        uint32_t v;
        // Unbounded input offers 4 bytes, so decoding never reports incomplete; a terminator
        // inside a sequence fails the continuation check and gives -1.
        int n = rt_utf8_decode(p, limited ? (uint64_t)(end - p) : 4, &v);
        // Only a bounded source ending mid-sequence gets here; the source pointer is left at the
        // start of that sequence.
        if (n == 0) break;
        if (n < 0) {
            s->guest_errno = RT_GUEST_EILSEQ;
            if (dst) *srcp = rt_addr(p);
            return kSizeErr;
        }
        if (dst) out[count] = v;
        // The terminator is stored but not counted, and the source pointer is set to null.
        if (v == 0) {
            if (dst) *srcp = 0;
            return count;
        }
        p += n;
        count++;
    }
    if (dst) *srcp = rt_addr(p);
    return count;
}

} // namespace

RT_SHIM(mbsrtowcs) {
    rt_ret_u64(s, mbs_to_wcs(s, rt_arg_u64(s, 0), rt_arg_u64(s, 1), false, 0, rt_arg_u64(s, 2)));
}
RT_SHIM(mbsnrtowcs) {
    rt_ret_u64(s,
               mbs_to_wcs(s, rt_arg_u64(s, 0), rt_arg_u64(s, 1), true, rt_arg_u64(s, 2), rt_arg_u64(s, 3)));
}

// Converts at most nwc wide characters; the guest's source pointer is advanced as in mbs_to_wcs.
RT_SHIM(wcsnrtombs) {
    uint64_t dst = rt_arg_u64(s, 0), nwc = rt_arg_u64(s, 2), len = rt_arg_u64(s, 3);
    uint64_t *srcp = rt_arg_ptr<uint64_t>(s, 1);
    const uint32_t *w = rt_ptr<uint32_t>(*srcp);
    uint8_t *out = rt_ptr<uint8_t>(dst);
    uint64_t total = 0;
    for (uint64_t i = 0; i < nwc; i++) {
        uint8_t b[4];
        int k = rt_utf8_encode(w[i], b);
        if (k == 0) {
            s->guest_errno = RT_GUEST_EILSEQ;
            return rt_ret_u64(s, kSizeErr);
        }
        // A character that does not fit whole is not written; the source pointer is left at it.
        if (dst && total + k > len) {
            *srcp = rt_addr(w + i);
            return rt_ret_u64(s, total);
        }
        if (dst) std::memcpy(out + total, b, k);
        // The terminator's byte is written but not counted, and the source pointer becomes null.
        if (w[i] == 0) {
            if (dst) *srcp = 0;
            return rt_ret_u64(s, total);
        }
        total += k;
    }
    // All nwc characters were converted without a terminator, so the source pointer moves just
    // past them.
    if (dst) *srcp = rt_addr(w + nwc);
    rt_ret_u64(s, total);
}
