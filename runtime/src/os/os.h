// The host layer: folders, files, child processes, the desktop and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t OS_PATH_MAX = 1024; // paths are at most 1023 bytes

void os_paths_init();
const char *os_exe_dir();
const char *os_data_dir();
const char *os_game_dir();
const char *os_exe_path();
// Joins path parts (a null-terminated list after `first`) into buf and returns buf.
char *os_join(char *buf, size_t size, const char *first, ...) __attribute__((sentinel));

// The path made absolute against the current folder (an absolute one is copied); false when the
// current folder is unknown or the result does not fit.
bool os_absolute(char *buf, size_t size, const char *path);

FILE *os_fopen(const char *path, const char *mode);
bool os_exists(const char *path);
bool os_is_dir(const char *path);
bool os_mkdir(const char *path);
bool os_remove(const char *path);
bool os_copy_file(const char *from, const char *to);
bool os_rename(const char *from, const char *to);
int64_t os_file_size(const char *path);
int64_t os_file_mtime(const char *path);
char *os_read_file(const char *path, size_t *length); // caller frees; zero-terminated
bool os_write_file(const char *path, const void *data, size_t length);
typedef int (*os_dir_fn)(void *user, const char *name, bool is_dir);
bool os_list_dir(const char *path, os_dir_fn fn, void *user);
bool os_remove_tree(const char *path);

typedef void (*os_line_fn)(void *user, const char *line);
int os_run(const char *const *argv, const char *cwd, os_line_fn fn, void *user, const volatile int *cancel);
bool os_spawn(const char *const *argv, const char *cwd);
void os_file_url(char *buf, size_t size, const char *path);
bool os_open_folder(const char *path);
bool os_open_file(const char *path);
bool os_local_time(int *year, int *month, int *day, int *hour, int *minute, int *second, int *ms);
void *os_alloc_pages(size_t length);
// Like os_alloc_pages, for a large block filled at once (the game image and its file): backed by
// large pages where the system offers them, so filling it costs far fewer page faults.
void *os_alloc_pages_large(size_t length);
void os_free_pages_large(void *pages, size_t length);
void os_free_pages(void *pages, size_t length); // returns what os_alloc_pages gave
void os_window_dark_titlebar(void *window);
uint64_t os_ticks_ns(); // monotonic clock

// ---- per-platform tables ----

// Checks a shared library against its own headers before the system loader maps it: a file cut
// short (a failed copy, a full disk) would fault inside the loader instead of failing. True when
// every range the loader maps lies inside the file; otherwise false with the reason in `why`.
bool os_library_check(const char *path, char *why, size_t size);
// The guest's (Linux) number of a host error number.
int os_guest_errno(int host_errno);
// The interrupted host program counter of a signal handler's context.
uint64_t os_context_pc(void *ucontext);
// How a crash report prints a null fault address: "0x0" like %p on macOS, "(nil)" like glibc.
#if defined(__APPLE__)
constexpr bool OS_NULL_FAULT_AS_HEX = true;
#else
constexpr bool OS_NULL_FAULT_AS_HEX = false;
#endif
// The ANGLE libraries looked for beside the executable.
#if defined(__APPLE__)
constexpr char OS_ANGLE_EGL[] = "libEGL.dylib";
constexpr char OS_ANGLE_GLES[] = "libGLESv2.dylib";
#else
constexpr char OS_ANGLE_EGL[] = "libEGL.so";
constexpr char OS_ANGLE_GLES[] = "libGLESv2.so";
#endif
// The GL ES implementations this platform offers, in the launcher's order: the settings value
// and the launcher's label. ANGLE counts only with its libraries beside the executable.
struct os_renderer {
    const char *name;
    const char *label;
};
extern const os_renderer OS_RENDERERS[];
extern const int OS_RENDERER_COUNT;
// Whether `name` is one of OS_RENDERERS that this program folder can use.
bool os_renderer_available(const char *name);
// What the user is told when no Python 3 interpreter is found, naming the system's own way to get one.
extern const char OS_NO_PYTHON[];

// For tests: replace the folders that os_paths_init found.
void os_paths_set(const char *exe_dir, const char *data_dir);
