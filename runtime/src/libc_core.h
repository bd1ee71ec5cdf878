// Guest C library core: the guest heap, strings, wide characters and locale.
#pragma once

#include <cstdint>

// Guest heap blocks with their 16-byte header (host allocation, requested size). Other
// modules that hand memory to the guest allocate it here so the guest's free accepts it.
uint64_t rt_guest_malloc(uint64_t size); // 0 when the host allocation fails
void rt_guest_free(uint64_t block);      // 0 does nothing

// UTF-8, as the guest's C library speaks it. rt_utf8_decode returns the sequence length
// (1..4), 0 when fewer than the needed bytes are available, -1 when the bytes are invalid.
int rt_utf8_decode(const uint8_t *s, uint64_t n, uint32_t *value);
int rt_utf8_encode(uint32_t value, uint8_t *out); // 1..4, or 0 above 0x10FFFF

constexpr int32_t RT_GUEST_EILSEQ = 84;
constexpr int32_t RT_GUEST_ENOMEM = 12;
