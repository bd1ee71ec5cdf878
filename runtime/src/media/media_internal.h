// What the media folder's files and tests share.
#pragma once

#include <cstdint>

#include "media/media.h"

// The decoder's in-memory input, as FFmpeg calls it (opaque is the decoder).
int media_io_read(void *opaque, uint8_t *dest, int wanted);
int64_t media_io_seek(void *opaque, int64_t offset, int whence);
// The read position of the decoder's input.
int64_t media_io_position(const media *m);
