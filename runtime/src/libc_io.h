// Guest C library: the virtual filesystem under "/vmr", file streams and descriptors, time,
// memory mapping and the simulated dynamic loader.
#pragma once

#include <cstddef>
#include <cstdint>

// The guest's stdin, stdout and stderr: three records of bionic's FILE size. The loader binds
// the guest's __sF import to this block, so the streams are recognised by address.
constexpr size_t RT_GUEST_FILE_SIZE = 152;
extern unsigned char rt_sF[3 * RT_GUEST_FILE_SIZE];

// Sets the host paths behind /vmr/bundle.apk and /vmr/save (each cut at 1023 bytes).
void rt_fs_init(const char *apk_path, const char *save_dir);
void rt_stdio_init();

// Returned by hpath for a path outside the virtual filesystem; no shim passes it to the host.
extern const char RT_NO_SUCH_PATH[];

// Translates a guest path into `out` (1024 bytes) and returns `out`. Lexical only: where the
// path really leads is checked by rt_fs_resolve.
char *hpath(const char *guest, char *out);

enum rt_fs_mode {
    RT_FS_FOLLOW,   // the host call follows a symbolic link in the last component
    RT_FS_NOFOLLOW, // the host call acts on the last component itself (unlink, rename, mkdir)
};
// Translates a guest path and checks that the host path stays inside the root it maps into once
// symbolic links are resolved. On success fills `out` with the path to hand to the host (with
// the directories resolved) and returns true; otherwise returns false and stores the host
// error number the shim reports (ENOENT for a path outside).
bool rt_fs_resolve(const char *guest, char *out, rt_fs_mode mode, int *error);

// For tests: forget the roots, the outside-path counter and the random descriptors.
void rt_fs_reset();
int rt_fs_outside_count();
