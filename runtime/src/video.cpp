// Cut-scene video. Videos play only through the overlay renderer of a windowed run; without
// one nothing is ever playing.
#include "video.h"

static struct {
    bool playing;
} s_video;

void rt_video_play(const char *) {}
int rt_video_playing() { return s_video.playing; }
