#include "media/helper/remux.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <QElapsedTimer>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "media/helper/fd_io.h"
#include "media/helper/media_reader.h"
#include "media/helper/media_timeline.h"
#include "platform/file_io.h"

namespace {

// Where an input stream goes: its output stream, through the AAC filter when it needs one.
struct Route {
    int out = -1;
    AVBSFContext *bsf = nullptr;
};

// The muxer's second pass (moving the index to the front) reads the temporary back: it
// gets a reader over the same descriptor instead of reopening a path.
struct ReadBack {
    int fd;
    std::function<bool()> tick;
};

int open_read_back(AVFormatContext *s, AVIOContext **pb, const char *, int flags, AVDictionary **)
{
    if (flags & AVIO_FLAG_WRITE) return AVERROR(EINVAL);
    const auto *back = static_cast<ReadBack *>(s->opaque);
    *pb = (new FdIo(back->fd, false, back->tick))->context();
    return 0;
}

int close_read_back(AVFormatContext *, AVIOContext *pb)
{
    delete static_cast<FdIo *>(pb->opaque);
    return 0;
}

// Room kept ahead of the media for the index, so that it is written at the front without a
// second pass over the whole file: a generous forecast from the duration and the streams'
// rates (an index takes about 11 bytes a sample). 0 when there is nothing to go by, or when
// the forecast is out of proportion to the file; the index is then moved to the front
// after the media. A forecast that falls short costs a second conversion, never the file.
int64_t index_room(const AVFormatContext *in, int64_t file_size)
{
    constexpr double bytes_per_sample = 24;
    constexpr double fixed_bytes = 8 * 1024;
    if (in->duration == AV_NOPTS_VALUE || in->duration <= 0 || file_size <= 0) return 0;
    double samples_per_second = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream *st = in->streams[i];
        const AVCodecParameters *par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            const AVRational rate =
                st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            if (rate.num <= 0 || rate.den <= 0) return 0;
            samples_per_second += av_q2d(rate);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (par->sample_rate <= 0) return 0;
            samples_per_second +=
                double(par->sample_rate) / (par->frame_size > 0 ? par->frame_size : 1024);
        }
    }
    const double seconds = double(in->duration) / AV_TIME_BASE;
    const double room = fixed_bytes + bytes_per_sample * samples_per_second * seconds;
    const bool in_proportion = room <= 1024 * 1024 + 0.03 * double(file_size);
    return in_proportion && room < double(INT_MAX) ? int64_t(room) : 0;
}

// Bytes written between two pushes of the MP4 on its way to the disk.
constexpr int64_t push_bytes = 8 * 1024 * 1024;

// One conversion: the reader, the muxer over the temporary, and the routes between them.
class Remux {
public:
    // forecast: whether to keep room for the index at the front (index_room) rather than
    // move it there afterwards.
    Remux(int in_fd, int out_fd, const RemuxHooks &hooks, bool forecast)
        : out_fd(out_fd),
          hooks(hooks),
          forecast(forecast),
          reader(in_fd, [this] { return slice(); })
    {
        clock.start();
    }
    ~Remux()
    {
        for (Route &r : routes) av_bsf_free(&r.bsf);
        avformat_free_context(muxer);
    }

    RemuxOutcome run()
    {
        if (!reader.open()) {
            if (stop || reader.stopped()) return RemuxOutcome::stopped;
            fail(QStringLiteral("文件无法读取为视频"));
        }
        if (!reader.is_mpegts()) return RemuxOutcome::not_mpegts;
        if (!platform::set_size(out_fd, 0)) fail_io(errno, true);
        FdIo out_io(out_fd, true, [this] { return slice(); });
        const int64_t room = forecast ? index_room(reader.format(), reader.size()) : 0;
        // With the index ahead, the media is written once: its way to the disk can start now.
        int64_t unpushed = 0;
        if (room > 0)
            out_io.on_written([this, &unpushed](int bytes) {
                unpushed += bytes;
                if (unpushed < push_bytes) return;
#ifndef _WIN32
                sync_file_range(this->out_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
                unpushed = 0;
            });
        read_back = {out_fd, [this] { return slice(); }};
        if (!open_muxer(out_io, room)) return RemuxOutcome::stopped;
        while (AVPacket *packet = reader.next_packet()) {
            timeline.add(reader, *packet);
            const Route &route = routes[size_t(packet->stream_index)];
            if (route.out >= 0) send(route, packet);
            if (!slice()) return RemuxOutcome::stopped;
        }
        if (stop) return RemuxOutcome::stopped;
        if (reader.failed()) fail_io(reader.error_number(), false);
        for (const Route &route : routes)
            if (route.bsf) send(route, nullptr);
        done = 1;
        const int trailer = av_write_trailer(muxer);
        if (stop) return RemuxOutcome::stopped;
        if (trailer == AVERROR(EINVAL) && room > 0 && out_io.error() == 0) {
            room_short = true;
            return RemuxOutcome::stopped;
        }
        if (trailer < 0) fail_io(out_io.error(), true);
        // The window's rename then finds the file on the disk already.
        if (!platform::flush_to_disk(out_fd)) fail_io(errno, true);
        return RemuxOutcome::converted;
    }

    // The index did not fit the room kept for it: the MP4 is to be written again without it.
    bool index_room_short() const { return room_short; }

    // What the packets covered, once all were read (mpegts false: the file is an MP4 now).
    MediaFacts facts() const { return timeline.facts(); }

private:
    bool slice()
    {
        if (stop) return false;
        if (clock.elapsed() < hooks.slice_ms) {
            stop = !hooks.go_on();
            return !stop;
        }
        if (done < 1 && reader.format()) done = reader.progress();
        stop = !hooks.report(done);
        clock.restart();
        return !stop;
    }

    [[noreturn]] static void fail(const QString &what) { throw RemuxFailure{0, false, what}; }

    [[noreturn]] static void fail_io(int error, bool writing)
    {
        if (error == 0)
            fail(writing ? QStringLiteral("视频格式无法放入 MP4")
                         : QStringLiteral("文件中的视频数据已损坏"));
        throw RemuxFailure{error, writing, QString()};
    }

    // False when a stop came while the header was written.
    bool open_muxer(FdIo &out_io, int64_t room)
    {
        if (avformat_alloc_output_context2(&muxer, nullptr, "mp4", nullptr) < 0 || !muxer)
            throw std::bad_alloc();
        this->out_io = &out_io;
        muxer->pb = out_io.context();
        muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
        muxer->opaque = &read_back;
        muxer->io_open = open_read_back;
        muxer->io_close2 = close_read_back;
        const AVFormatContext *in = reader.format();
        routes.resize(in->nb_streams);
        for (unsigned i = 0; i < in->nb_streams; ++i) add_stream(in->streams[i], routes[i]);
        if (muxer->nb_streams == 0) fail(QStringLiteral("没有音视频"));
        AVDictionary *options = nullptr;
        if (room > 0)
            av_dict_set_int(&options, "moov_size", room, 0);
        else
            av_dict_set(&options, "movflags", "+faststart", 0);
        const int result = avformat_write_header(muxer, &options);
        av_dict_free(&options);
        if (stop) return false;
        if (result < 0) fail_io(out_io.error(), true);
        return true;
    }

    void add_stream(const AVStream *in, Route &route)
    {
        const AVCodecParameters *par = in->codecpar;
        // Data streams (timed metadata and the like) have no place in an MP4 of the lesson.
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) return;
        AVStream *out = avformat_new_stream(muxer, nullptr);
        if (!out) throw std::bad_alloc();
        route.out = out->index;
        if (par->codec_id == AV_CODEC_ID_AAC) {
            // AAC in MPEG-TS carries ADTS headers; MP4 wants the raw frames and one config.
            const AVBitStreamFilter *filter = av_bsf_get_by_name("aac_adtstoasc");
            if (!filter || av_bsf_alloc(filter, &route.bsf) < 0) throw std::bad_alloc();
            avcodec_parameters_copy(route.bsf->par_in, par);
            route.bsf->time_base_in = in->time_base;
            if (av_bsf_init(route.bsf) < 0) fail(QStringLiteral("音频无法转换"));
            avcodec_parameters_copy(out->codecpar, route.bsf->par_out);
        } else {
            avcodec_parameters_copy(out->codecpar, par);
        }
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
    }

    // packet null: the end of a filtered stream.
    void send(const Route &route, AVPacket *packet)
    {
        const AVStream *in = reader.format()->streams[packet ? packet->stream_index : 0];
        // The lesson starts at 0, as a player expects; MPEG-TS clocks rarely do.
        const int64_t start = reader.format()->start_time;
        if (packet && start != AV_NOPTS_VALUE) {
            const int64_t shift = av_rescale_q(start, AV_TIME_BASE_Q, in->time_base);
            if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
        }
        if (!route.bsf) {
            write(route.out, in->time_base, packet);
            return;
        }
        if (av_bsf_send_packet(route.bsf, packet) < 0) fail(QStringLiteral("音频无法转换"));
        AVPacket *filtered = av_packet_alloc();
        while (av_bsf_receive_packet(route.bsf, filtered) == 0)
            write(route.out, route.bsf->time_base_out, filtered);
        av_packet_free(&filtered);
    }

    void write(int out, AVRational from, AVPacket *packet)
    {
        packet->stream_index = out;
        av_packet_rescale_ts(packet, from, muxer->streams[out]->time_base);
        packet->pos = -1;
        if (av_interleaved_write_frame(muxer, packet) < 0 && !stop) {
            // A full or failing disk is no fault of the video's.
            if (out_io && out_io->error() != 0) fail_io(out_io->error(), true);
            fail(QStringLiteral("视频数据无法写入 MP4"));
        }
    }

    int out_fd;
    const RemuxHooks &hooks;
    QElapsedTimer clock;
    double done = 0;
    bool stop = false;
    bool forecast;
    ReadBack read_back{-1, {}};
    MediaReader reader;
    AVFormatContext *muxer = nullptr;
    FdIo *out_io = nullptr;  // the temporary's, while the muxer writes it
    std::vector<Route> routes;
    MediaTimeline timeline;
    bool room_short = false;
};

}  // namespace

RemuxOutcome remux_to_mp4(int in_fd, int out_fd, const RemuxHooks &hooks, MediaFacts *facts)
{
    RemuxOutcome outcome = RemuxOutcome::stopped;
    for (const bool forecast : {true, false}) {
        Remux remux(in_fd, out_fd, hooks, forecast);
        outcome = remux.run();
        if (facts && outcome == RemuxOutcome::converted) *facts = remux.facts();
        if (!remux.index_room_short()) break;
    }
    return outcome;
}
