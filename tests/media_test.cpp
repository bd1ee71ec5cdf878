// The decoder over ffmpeg-made tones and a film clip, over damaged and hostile copies of them,
// and its in-memory input.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <fstream>
#include <string>
#include <vector>

#include "media/media.h"
#include "media/media_internal.h"

namespace {

std::string fixture(const char *name) {
    std::ifstream f(std::string(VMR_MEDIA_FIXTURES "/") + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

struct decoded {
    std::vector<float> samples; // interleaved stereo
    int calls_after_end = 0;    // sink calls made after the decoder first said it had ended
    int blocks = 0;
    bool ended = false;
    long frames() const { return (long)samples.size() / 2; }
};

void collect(void *user, const float *frames, int count) {
    decoded *d = (decoded *)user;
    d->blocks++;
    if (d->ended) d->calls_after_end++;
    d->samples.insert(d->samples.end(), frames, frames + 2 * count);
}

// Decodes to the end, within a bound on the calls so that a decoder that never ends fails here.
decoded decode_all(media *m) {
    decoded d;
    for (int calls = 0; media_audio_next(m, collect, &d); calls++)
        if (calls > 100000) {
            ADD_FAILURE() << "the decoder does not end";
            break;
        }
    d.ended = true;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(media_audio_next(m, collect, &d), 0);
    return d;
}

// Frequency of one channel from its sign changes, and its peak.
double frequency(const decoded &d, int channel, int rate) {
    int changes = 0;
    for (long i = 1; i < d.frames(); i++)
        if ((d.samples[2 * i + channel] >= 0) != (d.samples[2 * (i - 1) + channel] >= 0)) changes++;
    return changes / 2.0 / ((double)d.frames() / rate);
}

float peak(const decoded &d, int channel) {
    float p = 0;
    for (long i = 0; i < d.frames(); i++)
        p = std::max(p, std::fabs(d.samples[2 * i + channel]));
    return p;
}

} // namespace

TEST(Media, AudioComesOutAsStereoFloatAtTheFileRate) {
    struct row {
        const char *file;
        int rate;
        int64_t duration;      // declared length in frames
        long frames_tolerance; // a lossy codec's edges may differ from the declared length
        double left_hz, right_hz;
        float left_peak, right_peak;
        bool mono;
    };
    const row rows[] = {
        {"mono22k.wav", 22050, 11025, 0, 441, 441, 0.5f, 0.5f, true},
        {"stereo44k.ogg", 44100, 44100, 256, 441, 882, 0.5f, 0.25f, false},
        // The stream has no length of its own; the container's 2.5 s count.
        {"pcm48k.mkv", 48000, 120000, 0, 441, 441, 0.5f, 0.5f, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        const std::string bytes = fixture(r.file);
        media *m = media_open(bytes.data(), (int64_t)bytes.size(), MEDIA_AUDIO);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(media_rate(m), r.rate);
        EXPECT_EQ(media_duration_frames(m), r.duration);
        const decoded d = decode_all(m);
        media_close(m);
        EXPECT_NEAR(d.frames(), r.duration, r.frames_tolerance);
        EXPECT_EQ(d.calls_after_end, 0);
        EXPECT_NEAR(frequency(d, 0, r.rate), r.left_hz, r.left_hz * 0.01);
        EXPECT_NEAR(frequency(d, 1, r.rate), r.right_hz, r.right_hz * 0.01);
        EXPECT_NEAR(peak(d, 0), r.left_peak, 0.02);
        EXPECT_NEAR(peak(d, 1), r.right_peak, 0.02);
        if (r.mono) {
            for (long i = 0; i < d.frames(); i++)
                ASSERT_EQ(d.samples[2 * i], d.samples[2 * i + 1]) << i;
        }
    }
}

TEST(Media, VideoComesOutAsRgbaWithTimes) {
    const std::string clip = fixture("clip.mp4");
    media *m = media_open(clip.data(), (int64_t)clip.size(), MEDIA_VIDEO);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(media_width(m), 64);
    ASSERT_EQ(media_height(m), 48);
    std::vector<uint8_t> rgba(64 * 48 * 4);
    std::vector<double> times;
    double t = -1;
    while (media_video_next(m, rgba.data(), &t)) {
        times.push_back(t);
        // The clip is one colour, 0x3366cc, through the codec's rounding.
        for (size_t p = 0; p < rgba.size(); p += 4) {
            ASSERT_NEAR(rgba[p], 0x33, 6) << p;
            ASSERT_NEAR(rgba[p + 1], 0x66, 6) << p;
            ASSERT_NEAR(rgba[p + 2], 0xcc, 6) << p;
            ASSERT_EQ(rgba[p + 3], 255) << p;
        }
    }
    EXPECT_EQ(media_video_next(m, rgba.data(), &t), 0);
    media_close(m);
    ASSERT_EQ(times.size(), 10u);
    for (size_t i = 0; i < times.size(); i++)
        EXPECT_NEAR(times[i], 0.1 * (double)i, 1e-6) << i;
}

TEST(Media, OpensOnlyTheKindAsked) {
    const std::string clip = fixture("clip.mp4"), tone = fixture("mono22k.wav");
    EXPECT_EQ(media_open(clip.data(), (int64_t)clip.size(), MEDIA_AUDIO), nullptr);
    EXPECT_EQ(media_open(tone.data(), (int64_t)tone.size(), MEDIA_VIDEO), nullptr);
    media_close(nullptr);
}

namespace {

void put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)(v >> (8 * i));
}
void put16(std::string &s, size_t at, uint16_t v) {
    s[at] = (char)v;
    s[at + 1] = (char)(v >> 8);
}
void put32be(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)(v >> (24 - 8 * i));
}

} // namespace

// Damaged and hostile files are refused or decoded to an end, within bounds; none may crash,
// hang or make the decoder promise more than a day of sound.
TEST(Media, DamagedAndHostileFilesEndCleanly) {
    const std::string wav = fixture("mono22k.wav"), ogg = fixture("stereo44k.ogg"),
                      mkv = fixture("pcm48k.mkv"), mp4 = fixture("clip.mp4");
    const size_t fmt = wav.find("fmt "), data = wav.find("data");
    ASSERT_EQ(wav.compare(0, 4, "RIFF"), 0);
    ASSERT_NE(fmt, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    enum expect { REFUSED, DECODES, EITHER };
    struct row {
        std::string name, bytes;
        expect result;
        long most_frames; // for files that decode
    };
    std::vector<row> rows = {
        {"empty", "", REFUSED, 0},
        {"one byte", "R", REFUSED, 0},
        {"header only", wav.substr(0, data + 8), EITHER, 0},
        {"wrong magic", "XXXX" + wav.substr(4), REFUSED, 0},
        {"text", std::string(4000, 'a'), REFUSED, 0},
    };
    std::string w = wav;
    put32(w, 4, 0xffffffffu);
    put32(w, data + 4, 0xffffffffu);
    rows.push_back({"declared sizes far past the end", w, DECODES, 11025});
    w = wav;
    put16(w, fmt + 10, 0);
    rows.push_back({"no channels", w, REFUSED, 0});
    w = wav;
    put32(w, fmt + 12, 0);
    rows.push_back({"rate 0", w, REFUSED, 0});
    w = wav;
    put32(w, fmt + 12, 0x7fffffffu);
    put32(w, fmt + 16, 0xfffffffeu);
    rows.push_back({"rate 2^31-1", w, REFUSED, 0});
    w = wav;
    put16(w, fmt + 22, 0);
    rows.push_back({"0 bits a sample", w, EITHER, 11025});
    std::string v = mp4;
    const size_t moov = v.find("moov");
    ASSERT_NE(moov, std::string::npos);
    put32be(v, moov - 4, 0xfffffff0u);
    rows.push_back({"mp4 box larger than the file", v, EITHER, 0});
    // Matroska's length is a float of milliseconds: a thousand years of it.
    std::string k = mkv;
    const size_t length = k.find("\x44\x89\x88");
    ASSERT_NE(length, std::string::npos);
    const double thousand_years = 1000 * 365.25 * 86400e3;
    uint64_t bits;
    memcpy(&bits, &thousand_years, 8);
    for (int i = 0; i < 8; i++)
        k[length + 3 + i] = (char)(bits >> (56 - 8 * i));
    rows.push_back({"mkv declaring a thousand years", k, DECODES, 120000});
    // Truncated copies of every fixture, at the header and in the middle.
    const std::pair<const char *, const std::string *> whole[] = {
        {"wav", &wav}, {"ogg", &ogg}, {"mkv", &mkv}, {"mp4", &mp4}};
    for (auto [name, bytes] : whole)
        for (size_t cut : {(size_t)12, (size_t)44, (size_t)300, bytes->size() / 2, bytes->size() - 1})
            rows.push_back({std::string(name) + " cut at " + std::to_string(cut), bytes->substr(0, cut),
                            EITHER, 200000});

    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        media *m = media_open(r.bytes.data(), (int64_t)r.bytes.size(), MEDIA_AUDIO);
        if (r.result == REFUSED) {
            EXPECT_EQ(m, nullptr);
        } else if (r.result == DECODES) {
            EXPECT_NE(m, nullptr);
        }
        if (m) {
            EXPECT_GE(media_rate(m), 1);
            EXPECT_LE(media_rate(m), MEDIA_MAX_RATE);
            EXPECT_GE(media_duration_frames(m), 0);
            EXPECT_LE(media_duration_frames(m), (int64_t)media_rate(m) * 86400);
            const decoded d = decode_all(m);
            EXPECT_LE(d.frames(), r.most_frames);
            if (r.result == DECODES) {
                EXPECT_EQ(d.frames(), r.most_frames);
            }
            media_close(m);
        }
        if (media *video = media_open(r.bytes.data(), (int64_t)r.bytes.size(), MEDIA_VIDEO)) {
            std::vector<uint8_t> rgba((size_t)media_width(video) * (size_t)media_height(video) * 4);
            double t;
            int frames = 0;
            while (media_video_next(video, rgba.data(), &t) && frames < 1000)
                frames++;
            EXPECT_LE(frames, 10);
            media_close(video);
        }
    }
    EXPECT_EQ(media_open(nullptr, 0, MEDIA_AUDIO), nullptr);
    EXPECT_EQ(media_open(nullptr, 100, MEDIA_AUDIO), nullptr);
    EXPECT_EQ(media_open(wav.data(), -1, MEDIA_AUDIO), nullptr);
}

// A WAV whose INFO list declares an entry of gigabytes (found by the fuzzer) is refused without
// that much memory being allocated and cleared, which took the fuzzer's 10 s per input.
TEST(Media, MetadataDeclaringGigabytesIsNotAllocated) {
    std::ifstream f(VMR_SOURCE_DIR "/tests/fixtures/media/info_gigabytes.wav", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(bytes.size(), 627u);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    media *m = media_open(bytes.data(), (int64_t)bytes.size(), MEDIA_AUDIO);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(m, nullptr);
    if (m) media_close(m);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024) << "kB more at the peak";
}

// A film cut short is known at once from its index; one damaged in the middle plays up to the
// damage and then ends, saying so. A whole film is neither.
TEST(Media, FilmsCutShortOrDamagedSaySo) {
    const std::string whole = fixture("short_sound.mp4"); // H.264, 60 pictures, index at the front
    std::string damaged = whole;
    uint32_t noise = 7;
    for (size_t i = whole.size() * 4 / 10; i < whole.size() * 4 / 10 + 4000; i++) {
        noise = noise * 1103515245u + 12345u;
        damaged[i] = (char)(noise >> 16);
    }
    struct row {
        const char *name;
        std::string bytes;
        bool truncated, damaged;
        int least, most; // pictures decoded
    } rows[] = {
        {"whole", whole, false, false, 60, 60},
        {"one byte short", whole.substr(0, whole.size() - 1), true, true, 1, 60},
        // Both end where the damage is, well before the last picture.
        {"cut at 60 %", whole.substr(0, whole.size() * 6 / 10), true, true, 1, 45},
        {"damaged at 40 %", damaged, false, true, 1, 45},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        media *m = media_open(r.bytes.data(), (int64_t)r.bytes.size(), MEDIA_VIDEO);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(media_truncated(m), r.truncated);
        std::vector<uint8_t> rgba((size_t)media_width(m) * (size_t)media_height(m) * 4);
        double t;
        int pictures = 0;
        while (media_video_next(m, rgba.data(), &t))
            pictures++;
        EXPECT_GE(pictures, r.least);
        EXPECT_LE(pictures, r.most);
        EXPECT_EQ(media_damaged(m), r.damaged);
        EXPECT_EQ(media_video_next(m, rgba.data(), &t), 0);
        media_close(m);
    }
}

// The in-memory input: seeks inside [0, size] move the position, all others leave it.
TEST(Media, InputSeeksInsideTheFileOnly) {
    const std::string wav = fixture("mono22k.wav");
    media *m = media_open(wav.data(), (int64_t)wav.size(), MEDIA_AUDIO);
    ASSERT_NE(m, nullptr);
    const int64_t size = (int64_t)wav.size();
    struct row {
        int64_t offset;
        int whence;
        int64_t result, position;
    };
    const row rows[] = {
        {10, SEEK_SET, 10, 10},
        {size, SEEK_SET, size, size},
        {size + 1, SEEK_SET, -1, size},
        {-1, SEEK_SET, -1, size},
        {-5, SEEK_CUR, size - 5, size - 5},
        {6, SEEK_CUR, -1, size - 5},
        {5, SEEK_CUR, size, size},
        {0, SEEK_END, size, size},
        {1, SEEK_END, -1, size},
        {-size, SEEK_END, 0, 0},
        {-size - 1, SEEK_END, -1, 0},
        {INT64_MAX, SEEK_CUR, -1, 0},
        {INT64_MIN, SEEK_END, -1, 0},
        {0, AVSEEK_SIZE, size, 0},
        {3, SEEK_SET | AVSEEK_FORCE, 3, 3},
        {0, 7, -1, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.offset << " from " << r.whence);
        EXPECT_EQ(media_io_seek(m, r.offset, r.whence), r.result);
        EXPECT_EQ(media_io_position(m), r.position);
    }
    // Reads stop at the end: what is left, then the end-of-file code.
    uint8_t buffer[16];
    ASSERT_EQ(media_io_seek(m, size - 3, SEEK_SET), size - 3);
    EXPECT_EQ(media_io_read(m, buffer, (int)sizeof buffer), 3);
    EXPECT_EQ(memcmp(buffer, wav.data() + size - 3, 3), 0);
    EXPECT_EQ(media_io_read(m, buffer, (int)sizeof buffer), AVERROR_EOF);
    EXPECT_EQ(media_io_position(m), size);
    media_close(m);
}
