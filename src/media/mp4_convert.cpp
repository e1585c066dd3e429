#include "media/mp4_convert.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <QDir>
#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/download_error.h"
#include "media/media_helper.h"
#include "media/media_probe.h"
#include "platform/file_io.h"
#include "tree/output_file.h"
#include "tree/safe_dir.h"

#ifndef O_CLOEXEC
// Windows hands a child only the handles listed for it.
#define O_CLOEXEC 0
#endif

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// What a failed read or write of the disk means to the user.
QString disk_error_text(int error)
{
    switch (error) {
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return QStringLiteral("磁盘空间不足");
        case EFBIG:
            return failure_reason(FailureKind::file_too_big);
        case EIO:
            return QStringLiteral("磁盘读写错误");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Whether the file behind fd begins as an MP4 does: the program's word is not taken alone.
bool starts_as_mp4(int fd)
{
    char head[8];
    return platform::read_at(fd, head, sizeof head, 0) == qint64(sizeof head) &&
           std::memcmp(head + 4, "ftyp", 4) == 0;
}

class Conversion {
public:
    Conversion(const SafeDir &folder, const QString &name) : folder(folder), name(name) {}

    [[noreturn]] void fail(const QString &what) const
    {
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("“%1”无法转换为 MP4：%2")
                                .arg(QDir::toNativeSeparators(folder.path_of(name)), what));
    }

    // "fail ERRNO W|R TEXT" of the program.
    [[noreturn]] void fail_as_said(const QByteArray &line) const
    {
        const QList<QByteArray> words = line.split(' ');
        const int error = words.value(1).toInt();
        const bool writing = words.value(2) == "W";
        if (error == 0) fail(QString::fromUtf8(line.mid(line.indexOf(' ', 7) + 1)));
        throw DownloadError(
            failure_kind_of_errno(error),
            QStringLiteral("转换为 MP4 时%1“%2”失败：%3")
                .arg(writing ? QStringLiteral("写入") : QStringLiteral("读取"),
                     QDir::toNativeSeparators(folder.path_of(name)), disk_error_text(error)));
    }

private:
    const SafeDir &folder;
    QString name;
};

}  // namespace

ConvertOutcome convert_to_mp4(const SafeDir &folder, const QString &name,
                              const std::function<bool(double)> &tick, int slice_ms,
                              MediaFacts *facts)
{
    const Conversion conversion(folder, name);
    qint64 size = -1;
    OutputFile out(folder, name);
    std::unique_ptr<MediaHelper> started;
    {
        // Closed as soon as the program has it: once the MP4 replaces the lesson, the last
        // close frees the lesson's blocks, which takes a while for a large one, and that
        // close is the program's then.
        const FdCloser in{folder.open_file(name, O_RDONLY | O_CLOEXEC)};
        size = platform::file_size(in.fd);
        if (size < 0) conversion.fail(QString::fromLocal8Bit(std::strerror(errno)));
        started = std::make_unique<MediaHelper>(MediaHelper::Mode::convert, in.fd, out.handle(),
                                                slice_ms);
    }
    MediaHelper &helper = *started;
    helper.complete(size);

    double done = 0;
    QElapsedTimer idle;
    idle.start();
    QByteArray line;
    QByteArray outcome;
    MediaFacts found;
    while (outcome.isEmpty() && helper.wait(convert_slice_ms)) {
        bool said = false;
        while (outcome.isEmpty() && helper.take_line(line)) {
            if (line.startsWith("progress ")) {
                done = line.mid(9).toDouble();
                said = true;
                if (!tick(done)) return ConvertOutcome::stopped;  // the program ends with helper
                idle.restart();
            } else if (line.startsWith("facts ")) {
                read_facts_line(line, found);
            } else if (line.startsWith("outcome ")) {
                outcome = line.mid(8);
            } else if (line.startsWith("fail ")) {
                conversion.fail_as_said(line);
            }
        }
        // A step of the program without a word (a long read, the sync) still ticks.
        if (!said && idle.elapsed() >= convert_slice_ms) {
            if (!tick(done)) return ConvertOutcome::stopped;
            idle.restart();
        }
        if (helper.past_deadline()) break;
    }
    if (outcome == "not_mpegts") return ConvertOutcome::not_mpegts;
    if (outcome == "stopped") return ConvertOutcome::stopped;
    if (outcome != "converted" || !starts_as_mp4(out.handle()))
        conversion.fail(QStringLiteral("检查文件时出错"));
    out.commit();
    if (facts) *facts = found;
    // Its exit closes the lesson replaced just now, and frees its blocks.
    helper.finish();
    return ConvertOutcome::converted;
}
