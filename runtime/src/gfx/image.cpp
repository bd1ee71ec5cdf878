// Images: 32-bit ARGB pixels in one allocation, PNG loading and saving, SDL surfaces and the
// quality resampler. PNG files are outside input: every chunk is checked (lengths, CRCs, the
// header's size) before the decoder sees a byte, so a damaged file is refused with one log line.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "gfx/gfx_internal.h"
#include "os/os.h"

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
// stb_image refuses any side above the same limit rt_image_new enforces, a second check behind
// png_problem's.
#define STBI_MAX_DIMENSIONS RT_IMAGE_MAX_SIDE
// stb_image's internal assertions compile to nothing, so a failed one never aborts the program.
#define STBI_ASSERT(x) ((void)0)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#define STBIW_ASSERT(x) ((void)0)
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

// Pixel storage follows the header in the same block, so one free releases both. Sides must be 1
// to RT_IMAGE_MAX_SIDE and the area at most RT_IMAGE_MAX_PIXELS, bounds that also keep the byte
// count from overflowing. calloc leaves every pixel 0, transparent black.
rt_bitmap *rt_image_new(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > RT_IMAGE_MAX_SIDE || height > RT_IMAGE_MAX_SIDE ||
        (uint64_t)width * (uint64_t)height > RT_IMAGE_MAX_PIXELS)
        return nullptr;
    size_t bytes = sizeof(rt_bitmap) + (size_t)width * (size_t)height * 4;
    auto *image = static_cast<rt_bitmap *>(calloc(1, bytes));
    if (!image) return nullptr;
    image->width = width;
    image->height = height;
    image->pixels = reinterpret_cast<uint32_t *>(image + 1);
    return image;
}

void rt_image_free(rt_bitmap *image) { free(image); }

namespace {

uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The table is filled on first use. Entry 0 is always zero and entry 1 is nonzero once filled,
// which marks the table as ready. Callers pass a chunk's type and data, the bytes its stored CRC
// covers.
uint32_t crc32(const uint8_t *p, size_t n) {
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Walks the file's chunks: the signature, IHDR first with a size inside the limits, every chunk
// inside the file with a matching CRC, and IEND. Returns null when the file is sound, else why not.
const char *png_problem(const uint8_t *data, size_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || memcmp(data, signature, 8) != 0) return "not a PNG file";
    size_t at = 8;
    bool first = true;
    while (true) {
        // at never passes size, so this subtraction can't wrap. 12 bytes is a chunk with no data:
        // length, type and CRC.
        if (size - at < 12) return "cut short";
        uint32_t length = be32(data + at);
        // The length is compared against what is left rather than added to at, so a huge length
        // can't overflow the sum.
        if (length > size - at - 12) return "cut short";
        const uint8_t *type = data + at + 4;
        if (be32(data + at + 8 + length) != crc32(type, 4 + (size_t)length))
            return "a chunk's checksum is wrong";
        if (first) {
            // IHDR's data is 13 bytes, and its width and height are the first two values.
            if (memcmp(type, "IHDR", 4) != 0 || length != 13) return "no image header";
            uint32_t w = be32(type + 4), h = be32(type + 8);
            if (w == 0 || h == 0) return "an empty image";
            if (w > RT_IMAGE_MAX_SIDE || h > RT_IMAGE_MAX_SIDE || (uint64_t)w * h > RT_IMAGE_MAX_PIXELS)
                return "too large";
            first = false;
        }
        // Moves past length, type, data and CRC, so an empty IEND chunk moves 12 bytes. Bytes
        // after IEND are never looked at.
        at += 12 + (size_t)length;
        if (memcmp(type, "IEND", 4) == 0) return nullptr;
    }
}

} // namespace

rt_bitmap *rt_image_load_mem(const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    // stbi_load_from_memory takes an int length, hence the cap.
    if (!bytes || size > (size_t)INT32_MAX) {
        rt_log("image: refused a PNG of %zu bytes", size);
        return nullptr;
    }
    if (const char *problem = png_problem(bytes, size)) {
        rt_log("image: refused a PNG (%s)", problem);
        return nullptr;
    }
    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels makes stb expand every PNG colour type to RGBA bytes. channels
    // receives the file's own count and is not used.
    stbi_uc *rgba = stbi_load_from_memory(bytes, (int)size, &w, &h, &channels, 4);
    if (!rgba) {
        rt_log("image: cannot decode a PNG (%s)", stbi_failure_reason());
        return nullptr;
    }
    // If the allocation fails, the decoded bytes are still freed and null is returned.
    rt_bitmap *image = rt_image_new(w, h);
    if (image) {
        // RGBA bytes to 0xAARRGGBB values.
        const stbi_uc *p = rgba;
        // For example, the bytes 0x10, 0x20, 0x30, 0xFF become 0xFF102030.
        for (size_t i = 0, n = (size_t)w * (size_t)h; i < n; i++, p += 4)
            image->pixels[i] = (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
    stbi_image_free(rgba);
    return image;
}

rt_bitmap *rt_image_load(const char *path) {
    // A PNG larger than any image the limits allow is refused before it is read whole.
    int64_t size = os_file_size(path);
    // A negative size from os_file_size returns null without a log line.
    if (size < 0) return nullptr;
    if (size > RT_IMAGE_MAX_FILE) {
        rt_log("image: refused %s (%lld bytes)", path, (long long)size);
        return nullptr;
    }
    size_t length = 0;
    char *data = os_read_file(path, &length);
    if (!data) return nullptr;
    rt_bitmap *image = rt_image_load_mem(data, length);
    free(data);
    return image;
}

namespace {

// stb's write callback returns nothing, so failed latches any short fwrite for the caller to check
// after the write.
struct png_output {
    FILE *file;
    bool failed;
};

void write_to_file(void *context, void *data, int size) {
    auto *out = static_cast<png_output *>(context);
    if (fwrite(data, 1, (size_t)size, out->file) != (size_t)size) out->failed = true;
}

} // namespace

int rt_image_save_png(const char *path, int32_t width, int32_t height, const uint32_t *pixels) {
    // Returns 1 on success and 0 otherwise, with errno left as the failing call set it.
    if (width <= 0 || height <= 0 || !pixels) return 0;
    // 0xAARRGGBB values to RGBA bytes, the order PNG stores.
    auto *rgba = static_cast<uint8_t *>(malloc((size_t)width * (size_t)height * 4));
    if (!rgba) return 0;
    for (size_t i = 0, n = (size_t)width * (size_t)height; i < n; i++) {
        uint32_t v = pixels[i];
        rgba[4 * i] = (uint8_t)(v >> 16);
        rgba[4 * i + 1] = (uint8_t)(v >> 8);
        rgba[4 * i + 2] = (uint8_t)v;
        rgba[4 * i + 3] = (uint8_t)(v >> 24);
    }
    png_output out = {os_fopen(path, "wb"), false};
    int ok = 0;
    if (out.file) {
        // stb's result and every fwrite must succeed, and fclose counts too because it flushes
        // buffered bytes.
        ok = stbi_write_png_to_func(write_to_file, &out, width, height, 4, rgba, width * 4) && !out.failed;
        if (fclose(out.file) != 0) ok = 0;
        if (!ok) {
            // errno is kept across os_remove so the caller sees why the write failed, not the
            // removal's result.
            const int reason = errno;
            os_remove(path); // no partial file is left behind
            errno = reason;
        }
    }
    // free may change errno too. When os_fopen failed, this keeps its errno.
    const int reason = errno;
    free(rgba);
    errno = reason;
    return ok ? 1 : 0;
}

SDL_Surface *rt_image_surface(const rt_bitmap *image) {
    // ARGB8888 is a packed 32-bit format with alpha in the high byte, the same layout as
    // rt_bitmap's values.
    SDL_Surface *surface = SDL_CreateSurface(image->width, image->height, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return nullptr;
    // Rows are copied one at a time because the surface's pitch may be wider than width * 4.
    for (int32_t y = 0; y < image->height; y++)
        memcpy(static_cast<uint8_t *>(surface->pixels) + (size_t)y * (size_t)surface->pitch,
               image->pixels + (size_t)y * (size_t)image->width, (size_t)image->width * 4);
    return surface;
}

namespace {

// Sums of one destination pixel: weights, alpha-weighted and colour-weighted by alpha.
struct accum {
    // alpha and c are alpha-premultiplied sums, so transparent pixels add no colour to the mix.
    double weight, alpha, c[3];
    void add(uint32_t v, double w) {
        double a = (double)(v >> 24);
        weight += w;
        alpha += a * w;
        for (int k = 0; k < 3; k++)
            c[k] += a / 255.0 * (double)((v >> (16 - 8 * k)) & 0xFF) * w;
    }
    uint32_t value() const {
        // No weight (nothing inside the source) or no alpha gives 0, transparent black.
        if (weight <= 0 || alpha <= 0) return 0;
        double a = alpha / weight;
        auto channel = [](double x) {
            // Clamps to 0..255 and rounds to nearest.
            return (uint32_t)std::floor(std::fmin(std::fmax(x, 0.0), 255.0) + 0.5);
        };
        uint32_t out = channel(a) << 24;
        for (int k = 0; k < 3; k++)
            out |= channel(c[k] / weight / (a / 255.0)) << (16 - 8 * k);
        return out;
    }
};

} // namespace

// Maps the source rectangle (x, y, w, h), in possibly fractional source pixels, onto a new dw by
// dh image. Returns null when rt_image_new refuses the size. sx and sy are source pixels per
// destination pixel.
rt_bitmap *rt_image_resample(const rt_bitmap *src, int32_t dw, int32_t dh, float x, float y, float w,
                             float h) {
    rt_bitmap *dst = rt_image_new(dw, dh);
    if (!dst) return nullptr;
    const double sx = (double)w / dw, sy = (double)h / dh;
    // Shrinking along either axis averages every source pixel the destination pixel covers.
    // Otherwise each pixel is a bilinear blend of four.
    const bool area = std::fmax(sx, sy) > 1;
    for (int32_t j = 0; j < dh; j++) {
        const double y0 = y + j * sy;
        for (int32_t i = 0; i < dw; i++) {
            const double x0 = x + i * sx;
            accum acc{};
            if (area) {
                // Rows run from y0's row to the row holding y0 + sy, and wy is the share of row r
                // inside the span. Example: y0 = 1.5 and sy = 2 give rows 1, 2 and 3 with weights
                // 0.5, 1 and 0.5. Rows outside the source are skipped, so edge pixels weigh only
                // what lies inside.
                for (int64_t r = (int64_t)y0; r < (int64_t)(y0 + sy + 0.999); r++) {
                    if (r < 0 || r >= src->height) continue;
                    double wy =
                        1 - std::fmax(0.0, y0 - (double)r) - std::fmax(0.0, (double)r + 1 - (y0 + sy));
                    for (int64_t c = (int64_t)x0; c < (int64_t)(x0 + sx + 0.999); c++) {
                        if (c < 0 || c >= src->width) continue;
                        double wx =
                            1 - std::fmax(0.0, x0 - (double)c) - std::fmax(0.0, (double)c + 1 - (x0 + sx));
                        if (wx * wy <= 0) continue;
                        acc.add(src->pixels[r * src->width + c], wx * wy);
                    }
                }
            } else {
                // This is the destination pixel's centre in source coordinates, shifted half a
                // pixel so integers fall on texel centres. Example: a 2x enlargement (sx = 0.5) at
                // x = 0, i = 0 gives cx = -0.25, fx = -1 and tx = 0.75.
                const double cx = x0 + sx / 2 - 0.5, cy = y0 + sy / 2 - 0.5;
                const double fx = std::floor(cx), fy = std::floor(cy);
                const double tx = cx - fx, ty = cy - fy;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) {
                        // Neighbours past the edge clamp to the edge pixel. In the example above,
                        // both columns become 0, so edge pixels keep their colour.
                        int64_t r = std::clamp<int64_t>((int64_t)fy + dy, 0, src->height - 1);
                        int64_t c = std::clamp<int64_t>((int64_t)fx + dx, 0, src->width - 1);
                        acc.add(src->pixels[r * src->width + c], (dx ? tx : 1 - tx) * (dy ? ty : 1 - ty));
                    }
            }
            dst->pixels[(size_t)j * (size_t)dw + (size_t)i] = acc.value();
        }
    }
    return dst;
}
