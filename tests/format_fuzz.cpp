// libFuzzer target: any format string, with any input text for scanning, is formatted and
// scanned over guest registers and stack slots that all point into one writable arena; the
// engines must stay inside the format, the output capacity and the arguments they are given.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "fuzz_log.h"
#include "libc/libc_internal.h"

namespace {

struct {
    alignas(16) char arena[16384]; // every pointer argument points here
    // A format of up to 512 bytes takes fewer than 400 arguments (two for every three bytes of
    // "%*c%*c..."); every one must find a slot, since the engines cannot know how many the guest
    // passed, and a "%n" would write through whatever lay beyond.
    alignas(16) uint64_t stack[512];
    char out[1024];
    vmr_cpu cpu;
} s_fuzz;

void reset_frame(const uint8_t *data, size_t size) {
    std::memset(s_fuzz.arena, 0, sizeof s_fuzz.arena);
    std::memcpy(s_fuzz.arena, "guest text", 10);
    for (int i = 0; i < 31; i++)
        s_fuzz.cpu.x[i] = rt_addr(s_fuzz.arena);
    for (uint64_t &slot : s_fuzz.stack)
        slot = rt_addr(s_fuzz.arena);
    s_fuzz.cpu.sp = rt_addr(s_fuzz.stack);
    // Vector registers take their bits from the input, so every double and binary128 shows up.
    for (int i = 0; i < 32; i++) {
        uint64_t bits[2] = {0, 0};
        for (size_t k = 0; k < 16 && 16 * i + k < size; k++)
            reinterpret_cast<uint8_t *>(bits)[k] = data[size - 1 - (16 * i + k)];
        s_fuzz.cpu.v[i].d[0] = bits[0];
        s_fuzz.cpu.v[i].d[1] = bits[1];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The format ends at the first 0 byte; what follows is the text to scan.
    if (size > 4096) return 0;
    char *format = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(format, data, size);
    format[size] = 0;
    size_t flen = std::strlen(format);
    const char *input = flen < size ? format + flen + 1 : "";

    reset_frame(data, size);
    rt_args args;
    rt_args_regs(&args, &s_fuzz.cpu, 3, 0);
    uint64_t len = rt_vformat(s_fuzz.out, sizeof s_fuzz.out, format, &args);
    if (std::strlen(s_fuzz.out) > (len < sizeof s_fuzz.out ? len : sizeof s_fuzz.out - 1)) std::abort();
    rt_args_regs(&args, &s_fuzz.cpu, 3, 0);
    rt_vformat(nullptr, 0, format, &args);

    reset_frame(data, size);
    rt_args_regs(&args, &s_fuzz.cpu, 2, 0);
    rt_vscan(input, format, &args);
    std::free(format);
    return 0;
}
