// libFuzzer target: any bytes as a PNG are decoded or refused, never read past their end; a
// decoded image has the size its header gives, inside the limits.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/core.h"
#include "fuzz_log.h"
#include "gfx/gfx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (rt_bitmap *image = rt_image_load_mem(data, size)) {
        if (image->width <= 0 || image->height <= 0 || image->width > RT_IMAGE_MAX_SIDE ||
            image->height > RT_IMAGE_MAX_SIDE)
            abort();
        volatile uint32_t last = image->pixels[(size_t)image->width * (size_t)image->height - 1];
        (void)last;
        rt_image_free(image);
    }
    return 0;
}
