// Cut-scene video, behind a backend table. Videos play only through the overlay renderer of a
// windowed run; the dummy backend of runs without one never plays anything.
#include "media/media.h"

namespace {

struct video_backend {
    const char *name;
    void (*play)(const char *path);
    int (*playing)();
    void (*skip)();
};

const video_backend s_dummy = {
    "dummy",
    [](const char *) {},
    [] { return 0; },
    [] {},
};

struct {
    const video_backend *backend = &s_dummy;
} s_video;

} // namespace

void rt_video_play(const char *path) { s_video.backend->play(path); }
int rt_video_playing() { return s_video.backend->playing(); }
void rt_video_skip() { s_video.backend->skip(); }
