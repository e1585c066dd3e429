#include "media/helper/media_reader.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

MediaReader::MediaReader(int fd, std::function<bool()> tick) : io(fd, false, std::move(tick))
{
    // libavformat is quiet unless asked: a damaged lesson is reported by the program.
    av_log_set_level(AV_LOG_QUIET);
}

MediaReader::~MediaReader()
{
    av_packet_free(&packet);
    avformat_close_input(&ctx);
}

namespace {

// The containers a lesson is saved in: MPEG-TS, the MP4 family, ADTS AAC. Any other demuxer
// may follow what the bytes name (a manifest's addresses, a playlist's paths).
constexpr const char *allowed_formats = "mpegts,mov,mp4,m4a,3gp,3g2,mj2,aac";

// A demuxer asks for further files (references in an MP4, a playlist's entries) through
// this: the lesson is the only file it gets.
int refuse_open(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

int interrupt_check(void *opaque)
{
    return static_cast<MediaReader *>(opaque)->interrupted() ? 1 : 0;
}

}  // namespace

bool MediaReader::interrupted() { return !io.go_on(); }

bool MediaReader::open()
{
    ctx = avformat_alloc_context();
    packet = av_packet_alloc();
    if (!ctx || !packet) return false;
    ctx->pb = io.context();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->format_whitelist = av_strdup(allowed_formats);
    ctx->protocol_whitelist = av_strdup("");
    ctx->io_open = refuse_open;
    ctx->interrupt_callback = {&interrupt_check, this};
    if (!ctx->format_whitelist || !ctx->protocol_whitelist) return false;
    if (avformat_open_input(&ctx, nullptr, nullptr, nullptr) < 0) {
        ctx = nullptr;  // freed by the failed open
        return false;
    }
    return avformat_find_stream_info(ctx, nullptr) >= 0 && !io.stopped();
}

bool MediaReader::is_mpegts() const
{
    return ctx && ctx->iformat && std::strcmp(ctx->iformat->name, "mpegts") == 0;
}

AVPacket *MediaReader::next_packet()
{
    av_packet_unref(packet);
    const int result = av_read_frame(ctx, packet);
    if (result >= 0) return packet;
    if (result != AVERROR_EOF || io.stopped()) error = result;
    return nullptr;
}

double MediaReader::progress() const
{
    const int64_t size = io.size();
    return size > 0 ? std::min(1.0, double(avio_tell(ctx->pb)) / double(size)) : 1.0;
}

bool MediaReader::is_media(const AVPacket &p) const
{
    const AVMediaType type = ctx->streams[p.stream_index]->codecpar->codec_type;
    return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
}

MediaReader::Span MediaReader::span_of(const AVPacket &p) const
{
    Span span;
    const int64_t ts = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    if (ts == AV_NOPTS_VALUE) return span;
    const double unit = av_q2d(ctx->streams[p.stream_index]->time_base);
    span.valid = true;
    span.start = double(ts) * unit;
    span.end = double(ts + std::max<int64_t>(p.duration, 0)) * unit;
    return span;
}
