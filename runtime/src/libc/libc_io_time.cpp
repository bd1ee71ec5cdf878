// Guest C library: clocks, sleeping and calendar time, memory mappings and the simulated
// dynamic loader over the game image.
#include <SDL3/SDL.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/core.h"
#include "libc/libc_internal.h"
#include "libc/libc_io_structs.h"

namespace {

constexpr uint64_t kGuestMapAnonymous = 0x20;
constexpr uint64_t kFillPiece = 0x40000000; // one host read fills at most 1 GiB
constexpr uint64_t kFakeLibrary = 4096;

const char kZone[] = "UTC";
const char kLibraryName[] = "libOrinGame.so";

thread_local rt_guest_tm t_localtime;
// Each thread its own: the callbacks of threads that unwind at once read theirs while another is filled.
thread_local rt_guest_phdr_info t_phdr_info;

int64_t now_ns() {
    SDL_Time t = 0;
    SDL_GetCurrentTime(&t);
    return t;
}

// Every guest struct tm says UTC with offset 0, even for local time.
void tm_to_guest(rt_guest_tm *g, const struct tm *h) {
    g->tm_sec = h->tm_sec;
    g->tm_min = h->tm_min;
    g->tm_hour = h->tm_hour;
    g->tm_mday = h->tm_mday;
    g->tm_mon = h->tm_mon;
    g->tm_year = h->tm_year;
    g->tm_wday = h->tm_wday;
    g->tm_yday = h->tm_yday;
    g->tm_isdst = h->tm_isdst;
    g->tm_gmtoff = 0;
    g->tm_zone = rt_addr(kZone);
}

void calendar(vmr_cpu *s, rt_guest_tm *out, bool local) {
    time_t t = (time_t)*rt_arg_ptr<int64_t>(s, 0);
    struct tm h;
    if (!(local ? localtime_r(&t, &h) : gmtime_r(&t, &h))) {
        rt_set_errno(errno);
        rt_ret_u64(s, 0);
        return;
    }
    tm_to_guest(out, &h);
    rt_ret_ptr(s, out);
}

} // namespace

// ---- clocks and sleeping ----

RT_SHIM(gettimeofday) {
    if (rt_arg_u64(s, 0)) {
        int64_t ns = now_ns();
        int64_t *tv = rt_arg_ptr<int64_t>(s, 0);
        tv[0] = ns / 1000000000;
        tv[1] = ns / 1000 - tv[0] * 1000000;
    }
    rt_ret_int(s, 0);
}

RT_SHIM(time) {
    int64_t seconds = now_ns() / 1000000000;
    if (rt_arg_u64(s, 0)) *rt_arg_ptr<int64_t>(s, 0) = seconds;
    rt_ret_u64(s, (uint64_t)seconds);
}

RT_SHIM(nanosleep) {
    const int64_t *req = rt_arg_ptr<const int64_t>(s, 0);
    // A negative request would wrap into a sleep of centuries.
    int64_t ns = req ? req[0] * 1000000000 + req[1] : 0;
    if (ns > 0) SDL_DelayNS((Uint64)ns);
    if (rt_arg_u64(s, 1)) memset(rt_arg_ptr<void>(s, 1), 0, 16);
    rt_ret_int(s, 0);
}

RT_SHIM(sleep) {
    SDL_DelayNS((Uint64)rt_arg_u32(s, 0) * 1000000000u);
    rt_ret_int(s, 0);
}

// ---- calendar ----

RT_SHIM(localtime_r) { calendar(s, rt_arg_ptr<rt_guest_tm>(s, 1), true); }
RT_SHIM(localtime) { calendar(s, &t_localtime, true); }
RT_SHIM(gmtime_r) { calendar(s, rt_arg_ptr<rt_guest_tm>(s, 1), false); }

RT_SHIM(strftime) {
    const rt_guest_tm *g = rt_arg_ptr<const rt_guest_tm>(s, 3);
    struct tm h;
    memset(&h, 0, sizeof h);
    h.tm_sec = g->tm_sec;
    h.tm_min = g->tm_min;
    h.tm_hour = g->tm_hour;
    h.tm_mday = g->tm_mday;
    h.tm_mon = g->tm_mon;
    h.tm_year = g->tm_year;
    h.tm_wday = g->tm_wday;
    h.tm_yday = g->tm_yday;
    h.tm_isdst = g->tm_isdst;
    rt_ret_u64(s, strftime(rt_arg_ptr<char>(s, 0), rt_arg_u64(s, 1), rt_arg_str(s, 2), &h));
}

// ---- memory mapping ----

RT_SHIM(mmap) {
    uint64_t length = rt_arg_u64(s, 1), flags = rt_arg_u64(s, 3);
    int fd = rt_arg_i32(s, 4);
    void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        s->guest_errno = RT_GUEST_ENOMEM;
        rt_ret_u64(s, ~(uint64_t)0);
        return;
    }
    // A file mapping is a copy: writes never reach the file and later changes are not seen.
    if (!(flags & kGuestMapAnonymous) && fd >= 0) {
        off_t saved = lseek(fd, 0, SEEK_CUR);
        if (lseek(fd, (off_t)rt_arg_i64(s, 5), SEEK_SET) >= 0) {
            uint8_t *dst = static_cast<uint8_t *>(map);
            uint64_t got = 0;
            while (got < length) {
                uint64_t want = length - got < kFillPiece ? length - got : kFillPiece;
                ssize_t r = read(fd, dst + got, want);
                if (r <= 0) break;
                got += (uint64_t)r;
            }
        }
        if (saved >= 0) lseek(fd, saved, SEEK_SET);
    }
    rt_ret_ptr(s, map);
}

RT_SHIM(munmap) {
    if (munmap(rt_arg_ptr<void>(s, 0), rt_arg_u64(s, 1)) != 0)
        rt_log("munmap(%p) of a partial mapping ignored", rt_arg_ptr<void>(s, 0));
    rt_ret_int(s, 0);
}

// ---- the simulated dynamic loader: one library, the game image ----

RT_SHIM(dlopen) {
    const char *name = rt_arg_str(s, 0);
    rt_log("dlopen(%s)", name ? name : "NULL");
    rt_ret_u64(s, kFakeLibrary);
}

RT_SHIM(dlsym) {
    const char *name = rt_arg_str(s, 1);
    uint64_t address = 0;
    if (name) {
        address = rt_import_addr(name);
        if (!address && rt_img.base) address = rt_symbol(name);
    }
    rt_log("dlsym(%s) -> %#llx", name ? name : "NULL", (unsigned long long)address);
    rt_ret_u64(s, address);
}

RT_SHIM(dlclose) { rt_ret_int(s, 0); }
RT_SHIM(dlerror) { rt_ret_u64(s, 0); }

RT_SHIM(dl_iterate_phdr) {
    uint64_t callback = rt_arg_u64(s, 0), data = rt_arg_u64(s, 1);
    // With no image there is no object to report, and the callback is not called.
    if (!rt_img.base || rt_img.size < 64) {
        rt_ret_int(s, 0);
        return;
    }
    uint64_t phoff;
    uint16_t phnum;
    memcpy(&phoff, rt_img.base + 32, 8);
    memcpy(&phnum, rt_img.base + 56, 2);
    rt_guest_phdr_info *info = &t_phdr_info;
    memset(info, 0, sizeof *info);
    info->dlpi_addr = rt_addr(rt_img.base);
    info->dlpi_name = rt_addr(kLibraryName);
    info->dlpi_phdr = rt_addr(rt_img.base) + phoff;
    info->dlpi_phnum = phnum;
    uint64_t r = rt_call(callback, 3, rt_addr(info), (uint64_t)sizeof *info, data);
    rt_ret_int(s, (int32_t)r);
}
