// Images: the resampler, PNG saving and loading, damaged PNG files, and the game icon.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/core.h"
#include "gfx/gfx.h"
#include "media/media.h"
#include "os/os.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Runs fn with stderr captured; returns what the log printed.
template <typename F> std::string log_of(F fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

class Images : public testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("vmr_images_" + std::to_string(getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A small valid PNG written by the program itself.
    std::string png(int w, int h) {
        std::vector<uint32_t> px((size_t)w * (size_t)h);
        for (size_t i = 0; i < px.size(); i++)
            px[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
        fs::path p = dir / "made.png";
        EXPECT_EQ(rt_image_save_png(p.c_str(), w, h, px.data()), 1);
        return read_file(p);
    }
};

uint32_t be32(const std::string &s, size_t at) {
    return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 |
           (uint32_t)(uint8_t)s[at + 2] << 8 | (uint8_t)s[at + 3];
}
void put_be32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + (size_t)i] = (char)(v >> (24 - 8 * i));
}
// Rewrites the checksum of the chunk starting at `at` after its data was changed.
void fix_crc(std::string &s, size_t at) {
    uint32_t length = be32(s, at), c = 0xFFFFFFFFu;
    for (size_t i = at + 4; i < at + 8 + length; i++) {
        c ^= (uint8_t)s[i];
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    put_be32(s, at + 8 + length, c ^ 0xFFFFFFFFu);
}

TEST(ImageResample, AlphaWeightedAreaAndBilinearFilters) {
    // One opaque pure red pixel among three transparent black ones averages to pure red at a
    // quarter alpha, not to a darkened red.
    rt_bitmap *quad = rt_image_new(2, 2);
    quad->pixels[0] = 0xFFFF0000u;
    rt_bitmap *one = rt_image_resample(quad, 1, 1, 0, 0, 2, 2);
    EXPECT_EQ(one->pixels[0], 0x40FF0000u); // alpha 63.75 rounds to 64
    rt_image_free(one);

    // Upscaling one pixel clamps the neighbourhood: every copy equals it.
    rt_bitmap *dot = rt_image_new(1, 1);
    dot->pixels[0] = 0x80336699u;
    rt_bitmap *big = rt_image_resample(dot, 4, 4, 0, 0, 1, 1);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(big->pixels[i], 0x80336699u) << i;
    rt_image_free(big);

    // A shrinking source rectangle half outside the image leaves the pixels that see nothing
    // transparent.
    rt_bitmap *opaque = rt_image_new(4, 4);
    for (int i = 0; i < 16; i++) opaque->pixels[i] = 0xFF102030u;
    rt_bitmap *shifted = rt_image_resample(opaque, 2, 2, 2, 0, 4, 4);
    EXPECT_EQ(shifted->pixels[0], 0xFF102030u);
    EXPECT_EQ(shifted->pixels[1], 0u);
    EXPECT_EQ(shifted->pixels[2], 0xFF102030u);
    EXPECT_EQ(shifted->pixels[3], 0u);
    // Shrinking by an area filter: a 4x4 of one colour stays that colour at 2x2.
    rt_bitmap *half = rt_image_resample(opaque, 2, 2, 0, 0, 4, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(half->pixels[i], 0xFF102030u);
    rt_image_free(half);
    rt_image_free(shifted);
    rt_image_free(opaque);
    rt_image_free(dot);
    rt_image_free(quad);
}

TEST_F(Images, SavedPngLoadsBackTheSamePixels) {
    const int w = 7, h = 5;
    std::vector<uint32_t> px(w * h);
    for (int i = 0; i < w * h; i++)
        px[i] = (uint32_t)(i * 0x01020304u) | (i % 3 ? 0xFF000000u : 0x7F000000u);
    fs::path p = dir / "round.png";
    ASSERT_EQ(rt_image_save_png(p.c_str(), w, h, px.data()), 1);
    rt_bitmap *back = rt_image_load(p.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(memcmp(back->pixels, px.data(), px.size() * 4), 0);
    rt_image_free(back);

    // A file that cannot be written leaves nothing behind and says so by its result.
    EXPECT_EQ(rt_image_save_png((dir / "no/such/folder.png").c_str(), w, h, px.data()), 0);
    EXPECT_FALSE(fs::exists(dir / "no/such/folder.png"));
    EXPECT_EQ(rt_image_load((dir / "missing.png").c_str()), nullptr);
}

TEST_F(Images, DamagedPngFilesAreRefusedWithALogLine) {
    const std::string good = png(3, 2);
    ASSERT_NE(rt_image_load_mem(good.data(), good.size()), nullptr);
    const size_t ihdr = 8, idat = ihdr + 12 + 13; // the writer's chunk order: IHDR, IDAT, IEND

    struct row {
        const char *name;
        std::string bytes;
        const char *why;
    };
    std::vector<row> rows;
    rows.push_back({"empty", "", "not a PNG file"});
    rows.push_back({"not a PNG", "GIF89a and more bytes here", "not a PNG file"});
    rows.push_back({"signature only", good.substr(0, 8), "cut short"});
    rows.push_back({"one byte short", good.substr(0, good.size() - 1), "cut short"});
    rows.push_back({"cut in the image data", good.substr(0, idat + 10), "cut short"});
    std::string crc = good;
    crc[idat + 8] ^= 1; // a data byte, so the checksum no longer matches
    rows.push_back({"wrong checksum", crc, "a chunk's checksum is wrong"});
    std::string huge = good;
    put_be32(huge, ihdr + 8, 100000);
    put_be32(huge, ihdr + 12, 100000);
    fix_crc(huge, ihdr);
    rows.push_back({"huge dimensions", huge, "too large"});
    std::string wide = good;
    put_be32(wide, ihdr + 8, RT_IMAGE_MAX_SIDE + 1);
    put_be32(wide, ihdr + 12, 1);
    fix_crc(wide, ihdr);
    rows.push_back({"one column past the limit", wide, "too large"});
    std::string zero = good;
    put_be32(zero, ihdr + 8, 0);
    fix_crc(zero, ihdr);
    rows.push_back({"zero width", zero, "an empty image"});
    std::string length = good;
    put_be32(length, good.size() - 12, 1);  // the last chunk reaches one byte past the file
    rows.push_back({"last chunk one byte past the end", length, "cut short"});
    std::string no_end = good.substr(0, good.size() - 12);
    rows.push_back({"no IEND", no_end, "cut short"});

    for (const row &r : rows) {
        std::string log =
            log_of([&] { EXPECT_EQ(rt_image_load_mem(r.bytes.data(), r.bytes.size()), nullptr) << r.name; });
        EXPECT_NE(log.find(std::string("image: refused a PNG (") + r.why + ")"), std::string::npos)
            << r.name << ": " << log;
        write(dir / "bad.png", r.bytes);
        EXPECT_EQ(rt_image_load((dir / "bad.png").c_str()), nullptr) << r.name;
    }

    // The largest side the limits allow still passes the header check (then decodes or not).
    std::string edge = good;
    put_be32(edge, ihdr + 8, RT_IMAGE_MAX_SIDE);
    put_be32(edge, ihdr + 12, 1);
    fix_crc(edge, ihdr);
    std::string log = log_of([&] { EXPECT_EQ(rt_image_load_mem(edge.data(), edge.size()), nullptr); });
    EXPECT_NE(log.find("image: cannot decode a PNG"), std::string::npos) << log;
}

TEST_F(Images, GameIconIsTakenFromTheApkOnce) {
    fs::path game = dir / "data/VellumoorRecomp/game";
    fs::create_directories(game);
    os_paths_set(dir.c_str(), (dir / "data/VellumoorRecomp").c_str());
    const std::string icon = png(4, 4);
    write(dir / "icon.png", icon);
    // An APK with only the lower-resolution icon.
    ShellRun r =
        shell_run("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                  "z.write(sys.argv[2],'res/mipmap-xxhdpi-v4/icon.png'); z.close()\" '" +
                  (game / "vellumoor.apk").string() + "' '" + (dir / "icon.png").string() + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;

    EXPECT_EQ(rt_game_icon_extract(), 1);
    EXPECT_EQ(read_file(game / "icon.png"), icon);
    fs::remove(game / "vellumoor.apk"); // a second call reads the kept file alone
    rt_bitmap *image = rt_game_icon();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 4);
    rt_image_free(image);

    fs::remove(game / "icon.png");
    EXPECT_EQ(rt_game_icon_extract(), 0); // neither icon nor APK
    EXPECT_EQ(rt_game_icon(), nullptr);
    // The test program's folder has no menu entry template: no shortcut, and the reason.
    char why[2048] = "";
    EXPECT_EQ(rt_make_shortcut(game.c_str(), why, sizeof why), 0);
    EXPECT_NE(strstr(why, "vellumoor-recomp.desktop cannot be read"), nullptr) << why;
}

} // namespace
