// Decoding of sound effects, music and films held in memory, over FFmpeg. The whole file is in
// memory and FFmpeg reads it through a custom I/O context that only copies. Audio comes out as
// interleaved stereo float at the stream's own rate (the mixer steps through it at the rate
// ratio), video as RGBA at the decoder's size.
#include "media/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "media/media_internal.h"

struct media {
    const uint8_t *data; // borrowed from the caller
    int64_t size;
    int64_t position; // of the custom I/O
    AVIOContext *io;
    AVFormatContext *format;
    AVCodecContext *codec;
    AVPacket *packet;
    AVFrame *frame;
    SwrContext *resampler;
    SwsContext *scaler; // made on the first picture, kept while the source geometry holds
    // What the scaler writes into: its vector code may store a little past a row's end, so it
    // gets aligned rows and padding of its own and the picture is copied out row by row.
    uint8_t *scaled;
    int scaled_stride;
    int stream;
    int kind;
    bool end_of_input; // the demuxer has no more packets
    bool finished;     // the last frame was delivered; every later call ends at once
    bool damaged;      // the input broke off or failed to decode before its end
    int rate;
    int width, height;
    int64_t duration;
    double time_base;
    // What the resampler was set up for: frames arriving in another shape set it up anew.
    AVSampleFormat in_format;
    AVChannelLayout in_layout;
    float *out; // converted audio, only grows
    int out_capacity;
};

namespace {

constexpr int IO_BUFFER_SIZE = 65536;
// Longer declared lengths are taken for lies: the length counts as unknown.
constexpr int64_t MAX_DURATION_SECONDS = 24 * 3600;

// FFmpeg's own messages are limited to errors and reach the runtime log only with -v: the
// callers log one line for a file they cannot use, and a damaged file would otherwise add one
// line per bad packet.
void ffmpeg_log(void *avcl, int level, const char *fmt, va_list args) {
    if (level > av_log_get_level() || !rt_verbose) return;
    char line[512];
    int print_prefix = 1;
    av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &print_prefix);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = 0;
    if (n > 0) rt_log("media: %s", line);
}

void quiet_ffmpeg_once() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(ffmpeg_log);
}

// Sets the resampler up for input of this shape, at the stream's rate, to stereo float.
bool setup_resampler(media *m, AVSampleFormat format, const AVChannelLayout *layout) {
    AVChannelLayout in = {};
    if (layout->order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, layout->nb_channels);
    else if (av_channel_layout_copy(&in, layout) < 0)
        return false;
    swr_free(&m->resampler);
    av_channel_layout_uninit(&m->in_layout);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO; // FFmpeg 5.1 takes layouts by mutable pointer
    bool ok = in.nb_channels >= 1 && swr_alloc_set_opts2(&m->resampler, &stereo, AV_SAMPLE_FMT_FLT, m->rate,
                                                         &in, format, m->rate, 0, nullptr) >= 0;
    // A single channel plays at its recorded level on both sides, not 3 dB down as a centre
    // channel would.
    if (ok && in.nb_channels == 1) {
        const double both[2] = {1.0, 1.0};
        ok = swr_set_matrix(m->resampler, both, 1) >= 0;
    }
    ok = ok && swr_init(m->resampler) >= 0;
    if (!ok) {
        swr_free(&m->resampler);
        av_channel_layout_uninit(&in);
        return false;
    }
    m->in_format = format;
    m->in_layout = in;
    return true;
}

bool open_audio(media *m, AVStream *stream) {
    m->rate = m->codec->sample_rate;
    if (m->rate < 1 || m->rate > MEDIA_MAX_RATE) return false;
    if (!setup_resampler(m, m->codec->sample_fmt, &m->codec->ch_layout)) return false;
    const int64_t longest = MAX_DURATION_SECONDS * m->rate;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        const double frames = m->time_base * (double)stream->duration * m->rate;
        m->duration = frames >= 0 && frames <= (double)longest ? (int64_t)frames : 0;
    } else if (m->format->duration >= 1) {
        // Integer arithmetic, truncated; an overflow comes back negative.
        const int64_t frames = av_rescale_rnd(m->format->duration, m->rate, AV_TIME_BASE, AV_ROUND_ZERO);
        m->duration = frames >= 0 && frames <= longest ? frames : 0;
    }
    return true;
}

// The next decoded frame of the chosen stream into m->frame; false at the end or on an error.
// Damage is noted, not acted on: a sound plays on past a bad packet, a film stops there.
bool next_frame(media *m) {
    for (;;) {
        int r = avcodec_receive_frame(m->codec, m->frame);
        if (r == 0) {
            if (m->frame->decode_error_flags || (m->frame->flags & AV_FRAME_FLAG_CORRUPT)) m->damaged = true;
            return true;
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) m->damaged = true;
        if (r != AVERROR(EAGAIN) || m->end_of_input) return false;
        r = av_read_frame(m->format, m->packet);
        if (r < 0) {
            if (r != AVERROR_EOF) m->damaged = true;
            // Drain the decoder of the frames it still holds.
            m->end_of_input = true;
            avcodec_send_packet(m->codec, nullptr);
            continue;
        }
        // A packet the decoder refuses is skipped; the decoder says so when it cannot go on.
        if (m->packet->stream_index == m->stream) {
            r = avcodec_send_packet(m->codec, m->packet);
            if ((r < 0 && r != AVERROR(EAGAIN)) || (m->packet->flags & AV_PKT_FLAG_CORRUPT)) m->damaged = true;
        }
        av_packet_unref(m->packet);
    }
}

bool grow_output(media *m, int frames) {
    if (frames <= m->out_capacity) return true;
    float *grown = (float *)realloc(m->out, (size_t)frames * 2 * sizeof(float));
    if (!grown) return false;
    m->out = grown;
    m->out_capacity = frames;
    return true;
}

// Converts `count` input samples (none: the resampler's buffered rest) and hands them to the sink.
bool convert(media *m, const uint8_t **input, int count, media_sink sink, void *user) {
    const int wanted = swr_get_out_samples(m->resampler, count);
    if (wanted < 1) return true;
    if (!grow_output(m, wanted)) return false;
    uint8_t *out = (uint8_t *)m->out;
    const int got = swr_convert(m->resampler, &out, wanted, input, count);
    if (got < 0) return false;
    if (got > 0) sink(user, m->out, got);
    return true;
}

} // namespace

int media_io_read(void *opaque, uint8_t *dest, int wanted) {
    media *m = (media *)opaque;
    if (m->position >= m->size) return AVERROR_EOF;
    const int64_t left = m->size - m->position;
    const int n = wanted < left ? wanted : (int)left;
    if (n <= 0) return n < 0 ? AVERROR(EINVAL) : 0;
    memcpy(dest, m->data + m->position, (size_t)n);
    m->position += n;
    return n;
}

int64_t media_io_seek(void *opaque, int64_t offset, int whence) {
    media *m = (media *)opaque;
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return m->size;
    int64_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = m->position;
        break;
    case SEEK_END:
        base = m->size;
        break;
    default:
        return -1;
    }
    // Offsets come from the file itself: no sum may overflow.
    if (offset < -base || offset > m->size - base) return -1;
    m->position = base + offset;
    return m->position;
}

int64_t media_io_position(const media *m) { return m->position; }

media *media_open(const void *data, int64_t size, int kind) {
    quiet_ffmpeg_once();
    if (size < 0 || (!data && size > 0)) return nullptr;
    media *m = (media *)calloc(1, sizeof *m);
    if (!m) return nullptr;
    m->data = (const uint8_t *)data;
    m->size = size;
    m->kind = kind == MEDIA_AUDIO ? MEDIA_AUDIO : MEDIA_VIDEO;
    m->stream = -1;
    const AVMediaType type = m->kind == MEDIA_AUDIO ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;

    // No block FFmpeg allocates for a sound or a film is near this (the largest is a 4096 x 4096
    // film's RGBA picture, 64 MB), but a damaged header can ask for gigabytes: a WAV's INFO entry
    // declaring 4 GB was read into a zeroed block of that size.
    static const bool limited = (av_max_alloc(MEDIA_MAX_ALLOC), true);
    (void)limited;
    uint8_t *buffer = (uint8_t *)av_malloc(IO_BUFFER_SIZE);
    const AVCodec *decoder = nullptr;
    bool ok = buffer != nullptr;
    if (ok) {
        m->io = avio_alloc_context(buffer, IO_BUFFER_SIZE, 0, m, media_io_read, nullptr, media_io_seek);
        if (!m->io) av_free(buffer);
        ok = m->io && (m->format = avformat_alloc_context()) != nullptr;
    }
    if (ok) {
        m->format->pb = m->io;
        // Frees the format context itself when it fails.
        ok = avformat_open_input(&m->format, nullptr, nullptr, nullptr) >= 0 &&
             avformat_find_stream_info(m->format, nullptr) >= 0;
    }
    if (ok) {
        m->stream = av_find_best_stream(m->format, type, -1, -1, &decoder, 0);
        ok = m->stream >= 0 && decoder;
    }
    AVStream *stream = ok ? m->format->streams[m->stream] : nullptr;
    ok = ok && (m->codec = avcodec_alloc_context3(decoder)) != nullptr &&
         avcodec_parameters_to_context(m->codec, stream->codecpar) >= 0;
    if (ok) {
        // One thread each: music and films are decoded ahead on threads of their own, which
        // the decoder's extra threads would only delay (a film's first picture comes later
        // through a pipeline of frame threads) and compete with.
        m->codec->thread_count = 1;
        ok = avcodec_open2(m->codec, decoder, nullptr) >= 0 && (m->packet = av_packet_alloc()) != nullptr &&
             (m->frame = av_frame_alloc()) != nullptr;
    }
    if (ok) {
        m->time_base = stream->time_base.den != 0 ? av_q2d(stream->time_base) : 0;
        if (m->kind == MEDIA_VIDEO) {
            m->width = m->codec->width;
            m->height = m->codec->height;
            ok = m->width >= 1 && m->height >= 1 && m->width <= MEDIA_MAX_SIDE && m->height <= MEDIA_MAX_SIDE;
        } else {
            ok = open_audio(m, stream);
        }
    }
    if (!ok) {
        media_close(m);
        return nullptr;
    }
    return m;
}

void media_close(media *m) {
    if (!m) return;
    sws_freeContext(m->scaler);
    av_freep(&m->scaled);
    swr_free(&m->resampler);
    av_channel_layout_uninit(&m->in_layout);
    av_frame_free(&m->frame);
    av_packet_free(&m->packet);
    avcodec_free_context(&m->codec);
    // A custom I/O context stays ours to free.
    avformat_close_input(&m->format);
    if (m->io) {
        av_freep(&m->io->buffer);
        avio_context_free(&m->io);
    }
    free(m->out);
    free(m);
}

bool media_damaged(const media *m) { return m->damaged; }

bool media_truncated(const media *m) {
    // The demuxer's index places every packet it knows of; past the end, the file was cut.
    for (unsigned i = 0; i < m->format->nb_streams; i++) {
        AVStream *stream = m->format->streams[i]; // FFmpeg 5.1 takes it by mutable pointer
        const int n = avformat_index_get_entries_count(stream);
        const AVIndexEntry *last = n > 0 ? avformat_index_get_entry(stream, n - 1) : nullptr;
        if (last && last->pos >= 0 && last->size >= 0 && last->pos > m->size - last->size) return true;
    }
    return false;
}

int media_rate(const media *m) { return m->rate; }
int64_t media_duration_frames(const media *m) { return m->duration; }
int media_width(const media *m) { return m->width; }
int media_height(const media *m) { return m->height; }

int media_audio_next(media *m, media_sink sink, void *user) {
    if (m->kind != MEDIA_AUDIO || m->finished) return 0;
    while (next_frame(m)) {
        AVFrame *f = m->frame;
        bool ok = true;
        // A stream may change its sample shape midway; a change of rate cannot be told to the
        // caller, so such frames are dropped.
        if (f->sample_rate == m->rate && f->nb_samples > 0) {
            if (f->format != m->in_format || av_channel_layout_compare(&f->ch_layout, &m->in_layout))
                ok = setup_resampler(m, (AVSampleFormat)f->format, &f->ch_layout);
            ok = ok && convert(m, (const uint8_t **)f->extended_data, f->nb_samples, sink, user);
        }
        av_frame_unref(f);
        if (!ok) break;
        return 1;
    }
    m->finished = true;
    if (m->resampler) convert(m, nullptr, 0, sink, user);
    return 0;
}

int media_video_next(media *m, uint8_t *rgba, double *time) {
    if (m->kind != MEDIA_VIDEO || m->finished) return 0;
    // A damaged picture is not shown: the film ends before it.
    if (!next_frame(m) || m->damaged) {
        if (m->damaged) av_frame_unref(m->frame);
        m->finished = true;
        return 0;
    }
    AVFrame *f = m->frame;
    m->scaler = sws_getCachedContext(m->scaler, f->width, f->height, (AVPixelFormat)f->format, m->width,
                                     m->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (m->scaler && !m->scaled) {
        m->scaled_stride = FFALIGN(m->width * 4, 64);
        m->scaled = (uint8_t *)av_malloc((size_t)m->scaled_stride * (size_t)m->height + 256);
    }
    if (m->scaler && m->scaled) {
        uint8_t *planes[4] = {m->scaled, nullptr, nullptr, nullptr};
        int strides[4] = {m->scaled_stride, 0, 0, 0};
        sws_scale(m->scaler, f->data, f->linesize, 0, f->height, planes, strides);
        for (int y = 0; y < m->height; y++)
            memcpy(rgba + (size_t)y * (size_t)m->width * 4, m->scaled + (size_t)y * (size_t)m->scaled_stride,
                   (size_t)m->width * 4);
    }
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    *time = ts == AV_NOPTS_VALUE ? 0.0 : m->time_base * (double)ts;
    av_frame_unref(f);
    return 1;
}
