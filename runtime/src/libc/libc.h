// The guest C library: the host shims behind the game's C-library imports. What the rest of
// the program needs of it: the guest heap, the guest's standard streams and its filesystem.
#pragma once

#include <cstddef>
#include <cstdint>

// Guest heap blocks with their 16-byte header (host allocation, requested size). Other
// modules that hand memory to the guest allocate it here so the guest's free accepts it.
uint64_t rt_guest_malloc(uint64_t size); // 0 when the host allocation fails
void rt_guest_free(uint64_t block);      // 0 does nothing

// The guest's stdin, stdout and stderr: three records of bionic's FILE size. The loader binds
// the guest's __sF import to this block, so the streams are recognised by address.
constexpr size_t RT_GUEST_FILE_SIZE = 152;
extern unsigned char rt_sF[3 * RT_GUEST_FILE_SIZE];

// Sets the host paths behind /vmr/bundle.apk and /vmr/save (each cut at 1023 bytes).
void rt_fs_init(const char *apk_path, const char *save_dir);
void rt_stdio_init();

// At the end of a run: the game's threads that nobody joined or detached are let go, so that
// those still running end with the process without a word. Returns how many were let go.
int rt_threads_release();
