// The sample game's own file readers, built for the host from the game's sources: inflate against
// zlib, the PNG decoder against stb_image on every texture of the built APK, the APK's layout,
// and the level files with their shortest walks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include "assets.h"

namespace {

// Compresses in a single Z_FINISH call: windowBits -15 makes a raw deflate stream and 15 a
// zlib-wrapped one; the buffer is deflateBound plus 64 spare bytes so one call finishes, and it is
// trimmed to total_out.
std::vector<uint8_t> deflate_with_zlib(const std::vector<uint8_t> &in, int level, int strategy, bool raw) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> sample_data(size_t n) {
    // Text-like runs with repeats and some noise: every block type and long distances occur.
    std::vector<uint8_t> v(n);
    // A fixed seed makes every call return the same bytes.
    uint32_t s = 12345;
    for (size_t i = 0; i < n; i++) {
        s = s * 1103515245u + 12345u;
        // In each 700-byte period the first 350 bytes repeat a 26-character phrase, giving long
        // matches, and the other 350 take the top byte of a linear congruential generator, which
        // barely compresses.
        v[i] = (i % 700 < 350) ? (uint8_t)("the keeper walks the moor "[i % 26]) : (uint8_t)(s >> 24);
    }
    return v;
}

// Opens SAMPLE_APK once per test; ok is false and the error text is reported when it cannot be
// opened.
struct Apk {
    orin_zip zip;
    bool ok;
    Apk() {
        char err[200] = "";
        ok = orin_zip_open(&zip, SAMPLE_APK, err, sizeof err) == 0;
        EXPECT_TRUE(ok) << err;
    }
    // Copies the entry into a vector and frees the buffer orin_zip_read returned; a failed read
    // fails the expectation and gives an empty vector.
    std::vector<uint8_t> read(const char *name) {
        size_t len = 0;
        char err[200] = "";
        uint8_t *data = orin_zip_read(&zip, name, &len, err, sizeof err);
        EXPECT_NE(data, nullptr) << name << ": " << err;
        std::vector<uint8_t> v;
        if (data) v.assign(data, data + len);
        free(data);
        return v;
    }
};

// The whole file as bytes; a file that cannot be opened gives an empty string.
std::string file_text(const std::string &path) {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
    }
    return s;
}

}  // namespace

// Level 0 emits stored blocks, Z_FIXED fixed-Huffman blocks and the rest dynamic ones, each as raw
// and zlib-wrapped streams; orin_inflate's last argument is 1 for the zlib header and 0 for raw.
TEST(SampleInflate, MatchesZlibForEveryBlockKind) {
    const std::vector<uint8_t> data = sample_data(200000);
    struct Case {
        int level, strategy;
        bool raw;
    } cases[] = {{0, Z_DEFAULT_STRATEGY, false}, {1, Z_FIXED, false}, {9, Z_DEFAULT_STRATEGY, false},
                 {6, Z_HUFFMAN_ONLY, true},      {6, Z_RLE, true},     {9, Z_DEFAULT_STRATEGY, true}};
    for (const Case &c : cases) {
        std::vector<uint8_t> packed = deflate_with_zlib(data, c.level, c.strategy, c.raw);
        std::vector<uint8_t> out(data.size());
        // The output buffer is exactly the original size, so a return of data.size() means all of
        // it fit.
        long n = orin_inflate(packed.data(), packed.size(), out.data(), out.size(), c.raw ? 0 : 1);
        ASSERT_EQ(n, (long)data.size()) << "level " << c.level << " strategy " << c.strategy;
        EXPECT_EQ(out, data) << "level " << c.level << " strategy " << c.strategy;
    }
}

TEST(SampleInflate, RejectsDamagedStreamsWithoutOverrunning) {
    const std::vector<uint8_t> data = sample_data(5000);
    std::vector<uint8_t> packed = deflate_with_zlib(data, 9, Z_DEFAULT_STRATEGY, false);
    std::vector<uint8_t> out(data.size());
    // Output one byte too small, every truncation, a wrong header.
    EXPECT_EQ(orin_inflate(packed.data(), packed.size(), out.data(), out.size() - 1, 1), -1);
    // Cuts every 7 bytes from an empty input upwards, all shorter than the full stream.
    for (size_t cut = 0; cut < packed.size(); cut += 7)
        EXPECT_EQ(orin_inflate(packed.data(), cut, out.data(), out.size(), 1), -1) << "cut at " << cut;
    std::vector<uint8_t> bad = packed;
    // 0x79 puts 9 in the header's compression-method bits, where deflate needs 8.
    bad[0] = 0x79;
    EXPECT_EQ(orin_inflate(bad.data(), bad.size(), out.data(), out.size(), 1), -1);
    // Flipped bits anywhere may decode to other bytes but never past the buffer.
    for (size_t i = 2; i < packed.size(); i += 13) {
        bad = packed;
        bad[i] ^= 0x5a;
        long n = orin_inflate(bad.data(), bad.size(), out.data(), out.size(), 1);
        EXPECT_LE(n, (long)out.size());
    }
}

TEST(SampleApk, HasTheAndroidLayoutWithStoredMedia) {
    Apk apk;
    ASSERT_TRUE(apk.ok);
    const char *required[] = {"AndroidManifest.xml", "lib/arm64-v8a/libOrinGame.so", "res/mipmap-xxxhdpi-v4/icon.png",
                              "res/mipmap-xxhdpi-v4/icon.png", "assets/video/intro.mp4", "assets/music/moor.ogg",
                              "assets/voice/welcome.ogg", "assets/sfx/step.wav", "assets/sfx/lantern.wav",
                              "assets/sfx/gate.wav", "assets/sfx/bump.wav", "assets/sfx/ui.wav",
                              "assets/font/inter.png", "assets/font/inter.txt", "assets/levels/title.lvl",
                              "assets/levels/map.lvl", "assets/levels/moor1.lvl", "assets/levels/moor2.lvl",
                              "assets/levels/moor3.lvl"};
    for (const char *name : required) EXPECT_NE(orin_zip_find(&apk.zip, name), nullptr) << name;
    long total = 0;
    for (int i = 0; i < apk.zip.count; i++) {
        const orin_zip_entry &e = apk.zip.entry[i];
        std::string name = e.name;
        total += e.csize;
        // Everything under assets/ except level and text files counts as media; media and
        // everything under res/ must use zip method 0, stored.
        bool media = name.rfind("assets/", 0) == 0 && name.find(".lvl") == std::string::npos && name.find(".txt") == std::string::npos;
        if (media || name.rfind("res/", 0) == 0) {
            EXPECT_EQ(e.method, 0) << name << " must be stored";
        }
    }
    // The compressed sizes of all entries must add up to less than 5 MiB.
    EXPECT_LT(total, 5L * 1024 * 1024);
    // The library is an AArch64 ELF shared object.
    std::vector<uint8_t> lib = apk.read("lib/arm64-v8a/libOrinGame.so");
    ASSERT_GT(lib.size(), 64u);
    EXPECT_EQ(memcmp(lib.data(), "\177ELF", 4), 0);
    // e_machine is the little-endian 16-bit field at offset 18 of the ELF header.
    EXPECT_EQ(lib[18] | lib[19] << 8, 183);  // EM_AARCH64
    // Deflated level files come back as committed.
    for (const char *level : {"title.lvl", "map.lvl", "moor1.lvl", "moor2.lvl", "moor3.lvl"}) {
        std::vector<uint8_t> got = apk.read((std::string("assets/levels/") + level).c_str());
        // Compared with the committed file under SAMPLE_LEVELS, so each deflated entry must
        // inflate byte for byte.
        EXPECT_EQ(std::string(got.begin(), got.end()), file_text(std::string(SAMPLE_LEVELS) + "/" + level)) << level;
    }
}

TEST(SamplePng, DecodesEveryImageOfTheApkLikeStbImage) {
    Apk apk;
    ASSERT_TRUE(apk.ok);
    int images = 0;
    for (int i = 0; i < apk.zip.count; i++) {
        std::string name = apk.zip.entry[i].name;
        // Skips every entry whose name does not end in .png.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png")) continue;
        std::vector<uint8_t> png = apk.read(name.c_str());
        int w = 0, h = 0, sw = 0, sh = 0, comp = 0;
        char err[128] = "";
        uint8_t *ours = orin_png_decode(png.data(), png.size(), &w, &h, err, sizeof err);
        ASSERT_NE(ours, nullptr) << name << ": " << err;
        // stb_image is asked for 4 channels, so both decoders give RGBA rows of w * 4 bytes to
        // compare.
        uint8_t *ref = stbi_load_from_memory(png.data(), (int)png.size(), &sw, &sh, &comp, 4);
        ASSERT_NE(ref, nullptr) << name;
        EXPECT_EQ(w, sw);
        EXPECT_EQ(h, sh);
        EXPECT_EQ(memcmp(ours, ref, (size_t)w * h * 4), 0) << name << " decodes differently";
        free(ours);
        stbi_image_free(ref);
        images++;
    }
    EXPECT_GE(images, 16);
}

TEST(SamplePng, RefusesMalformedFiles) {
    Apk apk;
    ASSERT_TRUE(apk.ok);
    std::vector<uint8_t> png = apk.read("assets/textures/lantern.png");
    ASSERT_GT(png.size(), 100u);
    int w, h;
    char err[128];
    // Every cut, in steps of 3, is shorter than the file, so each must be refused.
    for (size_t cut = 0; cut < png.size(); cut += 3) {
        uint8_t *img = orin_png_decode(png.data(), cut, &w, &h, err, sizeof err);
        EXPECT_EQ(img, nullptr) << "cut at " << cut;
        free(img);
    }
    struct Damage {
        size_t offset;
        uint8_t value;
        const char *reason;
    } damage[] = {{0, 'x', "not a PNG"}, {24, 16, "unsupported"}, {28, 1, "unsupported"}, {16, 0x80, "bad image size"}};
    for (const Damage &d : damage) {
        std::vector<uint8_t> bad = png;
        bad[d.offset] = d.value;
        uint8_t *img = orin_png_decode(bad.data(), bad.size(), &w, &h, err, sizeof err);
        EXPECT_EQ(img, nullptr);
        EXPECT_NE(strstr(err, d.reason), nullptr) << err;
        free(img);
    }
}

TEST(SampleLevels, EveryLevelParsesAndTheFirstIsOneStraightWalk) {
    Apk apk;
    ASSERT_TRUE(apk.ok);
    const char *names[] = {"title.lvl", "map.lvl", "moor1.lvl", "moor2.lvl", "moor3.lvl"};
    level lv[5];
    // Parsed in the order of names: lv[0] is the title, lv[1] the map, lv[2] to lv[4] the moors.
    for (int i = 0; i < 5; i++) {
        std::vector<uint8_t> text = apk.read((std::string("assets/levels/") + names[i]).c_str());
        char err[200] = "";
        ASSERT_EQ(orin_level_parse((const char *)text.data(), text.size(), &lv[i], err, sizeof err), 0) << names[i] << ": " << err;
    }
    EXPECT_STREQ(lv[0].kind, "title");
    ASSERT_EQ(lv[1].n_nodes, 3);
    EXPECT_STREQ(lv[1].node[0].file, "moor1.lvl");
    EXPECT_STREQ(lv[1].node[0].title, "Misty Path");
    EXPECT_FLOAT_EQ(lv[1].node[0].x, 0.25f);
    EXPECT_FLOAT_EQ(lv[1].node[0].y, 0.60f);
    for (int i = 2; i < 5; i++) {
        EXPECT_GT(lv[i].lanterns, 0) << names[i];
        EXPECT_GT(lv[i].par, 0) << names[i];
    }
    // One tap on the gate of Misty Path walks straight east over every lantern: the scripted run
    // relies on it.
    const level &m = lv[2];
    uint8_t dirs[64];
    // Shortest walk from the keeper's start to the gate, written into dirs with room for 64 steps;
    // the return value is the step count.
    int n = orin_level_path(&m, m.start_x, m.start_y, m.gate_x, m.gate_y, dirs, 64);
    ASSERT_EQ(n, m.gate_x - m.start_x);
    EXPECT_EQ(m.start_y, m.gate_y);
    EXPECT_EQ(n, m.par);
    int lit = 0;
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(dirs[i], 1) << "step " << i;
        // Step i enters cell start_x + i + 1, so each lantern on the row is counted once.
        lit += m.cell[m.start_y][m.start_x + i + 1] == CELL_LANTERN;
    }
    EXPECT_EQ(lit, m.lanterns);
    // The other moors need detours: their par is longer than the way straight to the gate.
    for (int i = 3; i < 5; i++)
        EXPECT_GT(lv[i].par, orin_level_path(&lv[i], lv[i].start_x, lv[i].start_y, lv[i].gate_x, lv[i].gate_y, dirs, 64)) << names[i];
}

TEST(SampleLevels, ReportsTheLineOfEachMistake) {
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"kind moor\ngrid 3 3\n###\n#KG\n", "line 5: the grid ends early"},
        {"kind moor\ngrid 3 2\n#K#\n#G\n", "line 4: grid row of the wrong width"},
        {"kind moor\ngrid 3 1\nKxG\n", "line 3: unknown cell"},
        {"kind moor\ngrid 3 1\nK#G\n", "the gate cannot be reached"},
        {"kind moor\ngrid 3 1\nK.L\n", "one keeper and one gate"},
        {"kind cave\n", "line 1: unknown kind cave"},
        {"# fine\nkind moor\nhue 2.5\n", "line 3: bad number 2.5"},
        {"kind map\nnode a.lvl 0.5\n", "line 2: expected: node FILE X Y TITLE"},
        {"kind map\nnode a.lvl 0.5 zz Title\n", "line 2: bad number zz"},
        {"kind map\n", "a map needs nodes"},
        {"title x\n", "no kind given"},
        {"kind moor\ngrid 99 2\n", "line 2: bad grid size"},
        {"kind moor\ncolour red\n", "line 2: unknown key colour"},
    };
    // Each bad text must return -1 and put the expected phrase, with its line number where given,
    // into err.
    for (const Case &c : cases) {
        level lv;
        char err[200] = "";
        EXPECT_EQ(orin_level_parse(c.text, strlen(c.text), &lv, err, sizeof err), -1) << c.text;
        EXPECT_NE(strstr(err, c.error), nullptr) << "got \"" << err << "\" for:\n" << c.text;
    }
    level lv;
    char err[200] = "";
    // CRLF line ends are accepted; on a 5x1 grid the keeper at x 0 and the gate at x 4 give par 4.
    const char *ok = "kind moor\r\ngrid 5 1\r\nK.L.G\r\n";
    ASSERT_EQ(orin_level_parse(ok, strlen(ok), &lv, err, sizeof err), 0) << err;
    EXPECT_EQ(lv.par, 4);
}

TEST(SampleCxxString, UsesTheLibcxxShortAndLongForms) {
    cxx_string s;
    cxx_string_set(&s, "moor1.lvl");
    // Short form: the first byte holds the size shifted left by one, 9 << 1 = 18, then the
    // characters and a terminating zero, hence 10 bytes compared.
    EXPECT_EQ(s.bytes[0], 9 << 1);
    EXPECT_EQ(memcmp(s.bytes + 1, "moor1.lvl", 10), 0);
    EXPECT_EQ(cxx_string_size(&s), 9u);
    cxx_string_free(&s);
    const char *long_text = "levels/the-old-tower-at-night.lvl";
    // 33 characters, too many for the inline form.
    cxx_string_set(&s, long_text);
    uint64_t cap, size;
    char *data;
    // Long form: capacity at byte 0 with its low bit set as the long-form marker, size at byte 8,
    // data pointer at byte 16.
    memcpy(&cap, s.bytes, 8);
    memcpy(&size, s.bytes + 8, 8);
    memcpy(&data, s.bytes + 16, 8);
    EXPECT_EQ(cap & 1, 1u);
    EXPECT_GT(cap, strlen(long_text));
    EXPECT_EQ(size, strlen(long_text));
    EXPECT_STREQ(data, long_text);
    cxx_string_free(&s);

    cxx_vector v{};
    // Nine pushes, the fifth long and the rest short, make the vector grow while holding both
    // forms.
    for (int i = 0; i < 9; i++) cxx_vector_push(&v, i == 4 ? long_text : "vm2_wanderer");
    ASSERT_EQ(v.end - v.begin, 9);
    // Each element takes 24 bytes, the size of the string header read above.
    EXPECT_EQ(sizeof *v.begin, 24u);
    EXPECT_STREQ(cxx_string_chars(&v.begin[4]), long_text);
    EXPECT_STREQ(cxx_string_chars(&v.begin[8]), "vm2_wanderer");
    // Clearing leaves begin at end but keeps the storage, which is released separately with free.
    cxx_vector_clear(&v);
    EXPECT_EQ(v.end, v.begin);
    free(v.begin);
}
