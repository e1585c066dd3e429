// One lesson of very many tiny segments: how long fetching, joining and emptying the
// cache take, the longest time the event loop waits meanwhile, and the peak memory.
// Usage: bench_big_lesson [segments] [segment bytes] [local|first]
// The course site runs in a child process so that its memory is not counted. With
// "local" only the playlist comes over the network and each segment's file is written
// in place of its transfer, which measures the download tree's own work. With "first" the
// lesson stops at its first segment: the wait before it and the memory of the list alone.

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <string>

#include "base/download_error.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "net/transfer.h"
#include "proc_status.h"

namespace {

std::string segment_body(int i, int bytes)
{
    std::string body(size_t(bytes), '\0');
    for (int b = 0; b < bytes; ++b) body[size_t(b)] = char((b * 31 + i * 7) & 0xff);
    return body;
}

// Serves the playlist and its segments until killed; writes the port to the pipe.
[[noreturn]] void serve(int segments, int bytes, int port_pipe)
{
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < segments; ++i)
        playlist += "#EXTINF:2.0,\nseg" + std::to_string(i) + ".ts\n";
    playlist += "#EXT-X-ENDLIST\n";
    httplib::Server server;
    server.set_keep_alive_max_count(1 << 30);
    server.Get("/big/index.m3u8", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(playlist, "application/vnd.apple.mpegurl");
    });
    server.Get(R"(/big/seg(\d+)\.ts)", [&](const httplib::Request &req, httplib::Response &res) {
        res.set_content(segment_body(std::stoi(req.matches[1]), bytes), "video/mp2t");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (write(port_pipe, &port, sizeof port) != sizeof port) _exit(1);
    server.listen_after_bind();
    _exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    const int segments = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int bytes = argc > 2 ? std::atoi(argv[2]) : 188;
    const bool first_only = argc > 3 && std::string(argv[3]) == "first";
    const bool local = first_only || (argc > 3 && std::string(argv[3]) == "local");
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) serve(segments, bytes, fds[1]);
    int port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port || port <= 0) return 1;

    QCoreApplication app(argc, argv);
    net::global_init();
    QTemporaryDir tmp;
    const QString url = QStringLiteral("http://127.0.0.1:%1/big/index.m3u8").arg(port);

    // Marks on the console lines, and the longest wait of a 10 ms timer.
    QElapsedTimer clock;
    qint64 first_segment = 0, joining = 0, joined = 0, emptying = 0, emptied = 0;
    set_console_sink([&](const QString &line) {
        if (!first_segment && line.startsWith(QStringLiteral("正在下载第")))
            first_segment = clock.elapsed();
        if (line.startsWith(QStringLiteral("分段下载完成"))) joining = clock.elapsed();
        if (line.startsWith(QStringLiteral("合并文件完毕"))) joined = clock.elapsed();
        if (line.startsWith(QStringLiteral("开始删除缓存"))) emptying = clock.elapsed();
        if (line.startsWith(QStringLiteral("删除完成"))) emptied = clock.elapsed();
    });
    qint64 last_tick = 0, longest_before = 0, longest_fetch = 0, longest_after = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // A wait that the first segment line ends still counts as before it.
        qint64 &longest = joining                                       ? longest_after
                          : !first_segment || last_tick < first_segment ? longest_before
                                                                        : longest_fetch;
        longest = qMax(longest, now - last_tick);
        last_tick = now;
    });
    tick.start(10);

    const QByteArray rss_before = status_field("VmHWM");
    clock.start();
    bool ok = true;
    try {
        DownM3u8 d(tmp.path());
        if (local) {
            d.transfer = [bytes, first_only](const QString &url, const QString &path) {
                if (first_only) throw DownloadAborted();
                const int i = url.section(QStringLiteral("/seg"), -1).section('.', 0, 0).toInt();
                const std::string body = segment_body(i, bytes);
                QFile f(path);
                net::Result r;
                // As the transfer does: the file the tree made is written without truncating it.
                r.outcome = f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) &&
                                    f.write(body.data(), qint64(body.size())) == qint64(body.size())
                                ? net::Outcome::ok
                                : net::Outcome::failed;
                return r;
            };
        }
        d.get_m3u8(url, QStringLiteral("big"), QStringLiteral("大课"), QStringLiteral("七年级"));
    } catch (const DownloadAborted &) {
        if (!first_only) ok = false;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_big_lesson: %s\n", e.what());
        ok = false;
    }
    const qint64 total = clock.elapsed();
    set_console_sink({});
    // The media helper has been reaped by now, the site's process not yet.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);

    QFile out(tmp.path() + QStringLiteral("/七年级/大课.mp4"));
    if (first_only) {
        std::printf("stopped at the first segment, its line after %.2f s\n",
                    first_segment / 1000.0);
        std::printf("longest event-loop wait before the first segment %lld ms\n", longest_before);
        std::printf("VmHWM before the lesson %s, after %s\n", rss_before.constData(),
                    status_field("VmHWM").constData());
        return ok ? 0 : 1;
    }
    std::printf("%s", local ? "segment transfers written locally\n" : "");
    std::printf("segments %d x %d bytes, output %lld bytes (%s)\n", segments, bytes, out.size(),
                out.size() == qint64(segments) * bytes ? "whole" : "WRONG");
    std::printf("fetch %.2f s, join %.2f s, emptying the cache %.2f s, total %.2f s\n",
                joining / 1000.0, (joined - joining) / 1000.0, (emptied - emptying) / 1000.0,
                total / 1000.0);
    std::printf("first segment line after %.2f s\n", first_segment / 1000.0);
    std::printf(
        "longest event-loop wait: before the first segment %lld ms, during the fetch %lld ms, "
        "join and emptying %lld ms\n",
        longest_before, longest_fetch, longest_after);
    std::printf("VmHWM before the lesson %s, after %s\n", rss_before.constData(),
                status_field("VmHWM").constData());
    std::printf("largest peak of a program it started (the media helper) %ld kB\n",
                children.ru_maxrss);
    return ok && out.size() == qint64(segments) * bytes ? 0 : 1;
}
