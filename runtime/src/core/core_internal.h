// State shared by the loader, the guest-call layer and the trap entry points. Nothing outside
// the core module includes this, except tests and benchmarks that drive those pieces directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/core.h"

constexpr uint64_t CORE_THUNK_REGION = 131072;
constexpr uint32_t CORE_THUNK_SLOTS = 8192;

// One slot of the function index, kept to 8 bytes so the index is no bigger than a plain array of
// function pointers: the key is the image offset + 1 (0: empty); the function lies `ref` bytes
// from the index's anchor, or, for a module whose functions are spread too far for that, is row
// `ref` of the table.
struct core_fast_slot {
    uint32_t key;
    int32_t ref;
};

struct core_module {
    void *handle;            // the translated module, from the platform's loader
    const vmr_fn_row *table; // sorted by offset, as the module exports it
    uint32_t count;          // read once at load time
    vmr_set_image_base_fn set_base;
    // Index giving the same answers as the binary search over `table` with exactly one probe: the
    // offset's bucket (its 2^fast_bucket_shift bytes of code) holds a pilot that moves all the
    // bucket's keys together to free slots (hash and displace), so nearly all slots are full and
    // the index stays small. Buckets by address need no hashing before the pilot is read, and
    // keys this close never share a slot's place under the multiplicative hash.
    const core_fast_slot *fast;
    const uint16_t *fast_pilot;
    uint64_t fast_buckets; // pilots: offsets from fast_buckets << fast_bucket_shift on are no function
    int fast_bucket_shift;
    int fast_shift; // 64 - log2 of the slot count
    bool fast_rows; // slots name table rows rather than distances from the anchor
    uintptr_t fast_anchor;
    size_t fast_bytes;
};
extern core_module core_mod;

struct core_thunk_row {
    vmr_fn fn;
    const char *name;
};
// The region itself (CORE_THUNK_REGION bytes, never read or executed) and every slot's host
// function for the call paths are in vmr_thunks.
struct core_thunk_table {
    std::atomic<uint64_t> count; // slots in use; a row is complete before its slot counts
    core_thunk_row rows[CORE_THUNK_SLOTS];
};
extern core_thunk_table core_thunks;

// Installs a module's table (rt_load_game_dll does this after dlopen). Stops on an unsorted table.
void core_module_attach(const vmr_fn_row *table, uint32_t count, vmr_set_image_base_fn set_base,
                        const char *what);
// The plain binary search over the module table: the reference the fast index must agree with.
vmr_fn core_module_search(uint64_t offset);

inline uint64_t core_fast_hash(uint64_t offset) { return offset * 0x9E3779B97F4A7C15ull; }
inline uint64_t core_fast_place(uint64_t hash, int shift, uint64_t pilot) { return (hash >> shift) ^ pilot; }

// The thunk slot an address is the start of, or a number at least CORE_THUNK_SLOTS: rotating
// the distance from the region makes an address inside a slot as large as one outside, so one
// comparison against the slots in use tests both.
inline uint64_t core_thunk_slot(uint64_t address) {
    uint64_t t = address - vmr_thunks.region;
    return (t >> 4) | (t << 60);
}

// Resolves a guest address inside the image to a translated function, or null.
inline vmr_fn core_resolve_image(uint64_t address) {
    uint64_t off = address - rt_addr(rt_img.base);
    if (off >= rt_img.size) return nullptr;
    uint64_t bucket = off >> core_mod.fast_bucket_shift;
    if (bucket >= core_mod.fast_buckets) return nullptr;
    // The loader keeps images below 4 GB, so a 32-bit key holds any offset inside one.
    uint64_t h = core_fast_hash(off);
    const core_fast_slot &slot =
        core_mod.fast[core_fast_place(h, core_mod.fast_shift, core_mod.fast_pilot[bucket])];
    if (slot.key != (uint32_t)off + 1) return nullptr;
    if (__builtin_expect(core_mod.fast_rows, 0)) return core_mod.table[slot.ref].fn;
    return reinterpret_cast<vmr_fn>(core_mod.fast_anchor + (intptr_t)slot.ref);
}

// Resolves a guest address to a thunk's host function or a translated function, or null. The
// thunk region and the image are separate blocks, so the order of the two tests does not matter;
// thunks go first because import calls are the cheaper, more frequent kind.
inline vmr_fn core_resolve(uint64_t address) {
    uint64_t slot = core_thunk_slot(address);
    if (slot < core_thunks.count.load(std::memory_order_acquire)) return core_thunks.rows[slot].fn;
    return core_resolve_image(address);
}

// What a call of an address that is no made thunk does: calls the translated function there, or
// stops. The entry of every slot of vmr_thunks not made yet.
void core_call_not_thunk(vmr_cpu *state, uint64_t target);

// The shim of every import without one of its own: stops, naming the import by its thunk.
void core_placeholder_shim(vmr_cpu *s, uint64_t address);

// The thunk slot's name for an address inside the thunk region, or null.
const char *core_thunk_name(uint64_t address);

// rt_symbol_name's formatting into a caller's buffer, without allocation, locks or stdio, so the
// crash handler can use it.
size_t core_symbol_name_into(char *buf, size_t size, uint64_t address);

// Small async-signal-safe text builder for the crash report.
struct core_text {
    char *buf;
    size_t size, len;
};
void core_text_str(core_text *t, const char *s);
void core_text_hex(core_text *t, uint64_t v); // like %#llx: "0" for zero, else "0x..."
void core_text_dec(core_text *t, int64_t v);

// For tests and benchmarks: forget the loaded image and free what the loader allocated for it.
void core_image_unload();
