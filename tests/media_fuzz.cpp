// libFuzzer target: any bytes as a medium are decoded or refused, as audio and as video, within
// bounded work; what is decoded has the shape the decoder promises.
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "fuzz_log.h"
#include "media/media.h"

bool rt_verbose;

namespace {

// Calls and frames a run may take: a medium that decodes to more is a finding (no end in sight).
constexpr int MAX_CALLS = 20000;
constexpr long MAX_FRAMES = 1L << 26;

void touch_frames(void *user, const float *frames, int count) {
    if (count < 1) abort();
    volatile float last = frames[2 * count - 1];
    (void)last;
    *(long *)user += count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (media *m = media_open(data, (int64_t)size, MEDIA_AUDIO)) {
        if (media_rate(m) < 1 || media_rate(m) > MEDIA_MAX_RATE || media_duration_frames(m) < 0) abort();
        long frames = 0;
        int calls = 0;
        while (media_audio_next(m, touch_frames, &frames))
            if (++calls > MAX_CALLS || frames > MAX_FRAMES) abort();
        if (media_audio_next(m, touch_frames, &frames)) abort(); // stays at its end
        media_close(m);
    }
    if (media *m = media_open(data, (int64_t)size, MEDIA_VIDEO)) {
        const int w = media_width(m), h = media_height(m);
        if (w < 1 || h < 1 || w > MEDIA_MAX_SIDE || h > MEDIA_MAX_SIDE) abort();
        std::vector<uint8_t> picture((size_t)w * (size_t)h * 4);
        double time;
        for (int calls = 0; media_video_next(m, picture.data(), &time);)
            if (++calls > MAX_CALLS) abort();
        media_close(m);
    }
    return 0;
}
