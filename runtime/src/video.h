// Cut-scene video playback.
#pragma once

void rt_video_play(const char *path);
int rt_video_playing();
