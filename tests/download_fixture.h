#pragma once

// Shared by the downloader tests: a scripted transfer and small file helpers.

#include <QtTest>
#include <functional>

#include "download/console.h"
#include "download/down_m3u8.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"
#include "net/limits.h"

namespace download_fixture {

// The retry lines a segment prints after its first upto timed-out retries.
inline QStringList retry_lines(int upto)
{
    QStringList out;
    for (int k = 1; k <= upto; ++k)
        out << (k == 1 ? QStringLiteral("Reloading for 1 time")
                       : QStringLiteral("Reloading for %1 times").arg(k));
    return out;
}

// The lines a one-at-a-time fetch prints for a finished lesson; retries[i] lines follow
// segment i's line.
inline QStringList finished_lines(const QString &name, const QString &id, int count,
                                  const QMap<int, int> &retries = {})
{
    QStringList lines{QStringLiteral("开始下载:\n") + name};
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("正在下载第%1个分段").arg(i + 1) << retry_lines(retries.value(i));
    return lines + QStringList{QStringLiteral("分段下载完成\n开始合并文件\n"),
                               QStringLiteral("合并文件完毕..."),
                               // The segments are no video, and the check says so.
                               QStringLiteral("检查文件：文件无法读取为视频"),
                               QStringLiteral("开始写入下载记录：\n") + name + id,
                               QStringLiteral("开始删除缓存TS文件..."),
                               QStringLiteral("删除完成...")};
}

inline const QByteArray m3u8_type = "application/vnd.apple.mpegurl";

// Stands in for the network: writes known bytes, or answers as told, per address.
struct ScriptedTransfer {
    QHash<QString, QByteArray> bytes;
    QHash<QString, QList<net::Outcome>> outcomes;  // per attempt; then ok
    QSet<QString> leave_missing;                   // report ok, write nothing
    std::function<void(const QString &)> on_fetch;
    std::function<void(const QString &)> after_fetch;  // once the attempt's bytes are written
    QStringList urls, paths;

    net::Result operator()(const QString &url, const QString &path)
    {
        urls << url;
        paths << path;
        if (on_fetch) on_fetch(url);
        net::Result r;
        r.outcome = outcomes[url].isEmpty() ? net::Outcome::ok : outcomes[url].takeFirst();
        if (r.outcome == net::Outcome::ok && !leave_missing.contains(url)) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes.value(url)) < 0)
                r.outcome = net::Outcome::failed;
        }
        if (!r.ok()) r.reason = QStringLiteral("scripted");
        if (after_fetch) after_fetch(url);
        return r;
    }
};

inline QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Serves a media playlist of these URIs and returns its address.
inline QString serve_playlist(FakeSite &site, const QString &path, const QStringList &uris)
{
    site.set_file(path, pages::media_playlist(uris), m3u8_type);
    return site.url(path);
}

// Per-test state: the console lines caught, a fresh download root, a scripted transfer.
class DownloadCase {
protected:
    void begin_case()
    {
        lines.clear();
        set_console_sink([this](const QString &line) { lines << line; });
        tmp.reset(new QTemporaryDir);
        QVERIFY(tmp->isValid());
        root = tmp->path() + QStringLiteral("/downloads/korvane");
        script = ScriptedTransfer();
        limits_before = net::limits();
    }
    void end_case()
    {
        set_console_sink({});
        net::set_limits(limits_before);
    }
    // Waits short enough for a test; a case that sets them gets the earlier ones back at its end.
    static net::Limits short_waits(int stall_ms)
    {
        net::Limits l;
        l.connect_timeout_ms = 2000;
        l.stall_ms = stall_ms;
        l.server_error_first_pause_ms = 20;
        return l;
    }
    void use_script(DownM3u8 &d)
    {
        d.transfer = [this](const QString &u, const QString &p) { return script(u, p); };
    }

    QStringList lines;
    QScopedPointer<QTemporaryDir> tmp;
    QString root;
    ScriptedTransfer script;
    net::Limits limits_before;
};

}  // namespace download_fixture
