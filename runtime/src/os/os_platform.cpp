// What differs between the host platforms beyond the file layer: small tables, one row each.
#include <csignal>
#include <cstdint>
#if defined(__APPLE__)
#include <sys/ucontext.h> // <ucontext.h> refuses to compile there without _XOPEN_SOURCE
#elif defined(__linux__)
#include <ucontext.h>
#endif

#include "os/os.h"

#include <cstring>

int os_guest_errno(int host_errno) {
#if defined(__APPLE__)
    // macOS numbers the few errors below differently from Linux; all others agree.
    switch (host_errno) {
    case 63:
        return 36; // name too long
    case 78:
        return 38; // function not implemented
    case 66:
        return 39; // directory not empty
    default:
        return host_errno;
    }
#else
    return host_errno; // the guest's numbers are Linux's
#endif
}

uint64_t os_context_pc(void *context) {
    auto *uc = static_cast<ucontext_t *>(context);
#if defined(__APPLE__) && defined(__aarch64__) && defined(__darwin_arm_thread_state64_get_pc)
    return (uint64_t)__darwin_arm_thread_state64_get_pc(uc->uc_mcontext->__ss);
#elif defined(__APPLE__) && defined(__aarch64__)
    return (uint64_t)uc->uc_mcontext->__ss.__pc;
#elif defined(__APPLE__) && defined(__x86_64__)
    return (uint64_t)uc->uc_mcontext->__ss.__rip;
#elif defined(__linux__) && defined(__x86_64__)
    return (uint64_t)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__linux__) && defined(__aarch64__)
    return (uint64_t)uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

#if defined(__APPLE__)
const char OS_NO_PYTHON[] = "Python 3 was not found. Install Apple's Command Line Tools (run xcode-select "
                            "--install in Terminal), then try again.";
#else
const char OS_NO_PYTHON[] = "Python 3 was not found. Install it (on Debian or Ubuntu: sudo apt install python3), "
                            "then try again.";
#endif

#if defined(__APPLE__)
const os_renderer OS_RENDERERS[] = {
    {"auto", "Automatic"}, {"native", "Driver OpenGL ES"}, {"angle", "ANGLE (Metal)"}};
#else
// A Linux release carries no ANGLE; a folder with its libraries (a developer's) may still use it.
const os_renderer OS_RENDERERS[] = {
    {"auto", "Automatic"}, {"native", "Driver OpenGL ES"}, {"angle", "ANGLE"}};
#endif
const int OS_RENDERER_COUNT = (int)(sizeof OS_RENDERERS / sizeof OS_RENDERERS[0]);

bool os_renderer_available(const char *name) {
    for (const os_renderer &r : OS_RENDERERS) {
        if (strcmp(r.name, name) != 0) continue;
        if (strcmp(name, "angle") != 0) return true;
        char path[OS_PATH_MAX];
        return os_exists(os_join(path, sizeof path, os_exe_dir(), OS_ANGLE_EGL, nullptr)) &&
               os_exists(os_join(path, sizeof path, os_exe_dir(), OS_ANGLE_GLES, nullptr));
    }
    return false;
}
