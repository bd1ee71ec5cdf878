// Cut-scene video: films from the APK shown full-window over the overlay renderer, with their
// sound track played by the mixer. Every call comes from the main thread; pictures are decoded
// ahead on a thread of their own.
#pragma once

// Switches from the backend that never plays (runs without a renderer) to the player; the
// overlay renderer must be ready.
void rt_video_init();
// Starts the APK entry `path`, replacing any current video; nothing plays when it cannot be read
// or decoded (one log line says why).
void rt_video_play(const char *path);
// Advances the video for one frame of a width x height window and draws it; ends it (logging
// "video: finished") once picture and sound are done.
void rt_video_frame(int width, int height);
// Ends the current video at once, picture and sound (a key, click or button skips the film).
void rt_video_stop();
// At the end of a run: a film still playing goes without a word, its decoding thread joined.
void rt_video_shutdown();
int rt_video_playing();
