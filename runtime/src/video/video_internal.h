// What the video folder's tests reach.
#pragma once

#include "video/video.h"

// Ends any video and puts the backend that never plays back in place.
void video_reset();
