/* What a callee finds in the callee-saved registers and the frame pointer (frames.S). */
#include "corpus.h"

void frames_run(uint64_t *buf, uint64_t seed);

int test_frames(int fd) {
    io_begin(fd);
    static const uint64_t seeds[] = {1, 0x123456789abcdef0ull, ~0ull};
    for (int s = 0; s < 3; s++) {
        uint64_t buf[57];
        for (int i = 0; i < 57; i++) buf[i] = 0;
        frames_run(buf, seeds[s]);
        for (int i = 0; i < 57; i++) {
            p_hex(buf[i]);
            p_str(i % 19 == 18 ? "\n" : " ");
        }
    }
    io_end();
    return 0;
}
