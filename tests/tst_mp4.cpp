// Saved lessons made real MP4 files, and the check that a saved lesson is whole.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "base/download_error.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "fakesite/fake_site.h"
#include "file_size_limit.h"
#include "loop_gap.h"
#include "media/media_deadline.h"
#include "media/media_helper.h"
#include "media/media_probe.h"
#include "media/mp4_convert.h"
#include "media/probe_along.h"
#include "media_tools.h"
#include "net/transfer.h"
#include "own_time.h"
#include "tree/safe_dir.h"

namespace {

// The build has to define KORVANE_HLS_FIXTURES as a string literal, because QStringLiteral takes
// nothing else. Each stream kind is a folder below it that holds an index.m3u8.
const QString fixtures = QStringLiteral(KORVANE_HLS_FIXTURES);
const QString grade = QStringLiteral("三年级");
const QString file = QStringLiteral("lesson.mp4");

// A file that cannot be opened reads as "<missing>", so a comparison with real or empty content
// fails instead of passing by accident. Two missing files would still compare equal.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The media helper programs this process runs, with their command lines' second words:
// "spare" for the one started ahead, which the next check or conversion is handed, "work"
// once it has taken its lesson. (A program that has given its verdict may take a while to
// exit under the sanitizers, and says "work" meanwhile.)
QList<pid_t> helpers(const QByteArray &state = "work")
{
    QList<pid_t> found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QByteArray &child : read_file(tasks.filePath(task + "/children")).split(' ')) {
            const pid_t pid = pid_t(child.toInt());
            const QList<QByteArray> command =
                read_file(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
            if (pid > 0 && command.value(0).endsWith("korvane-media") && command.value(1) == state)
                found << pid;
        }
    return found;
}

// The program the next check will run in, started beforehand; -1 unless there is one.
pid_t next_helper()
{
    const QList<pid_t> spare = helpers("spare");
    return spare.size() == 1 ? spare[0] : -1;
}

// Bytes the process has read so far, by its own count; -1 when it is gone.
qint64 bytes_read_by(pid_t pid)
{
    for (const QByteArray &line : read_file(QStringLiteral("/proc/%1/io").arg(pid)).split('\n'))
        if (line.startsWith("rchar: ")) return line.mid(7).toLongLong();
    return -1;
}

// Waits until done holds for the helper program pid, which has been given all it needs for
// it. It fails only once the program has spent 10 s of its own time without getting there
// (working, or asleep with what it waits for there), or is gone; a busy machine and the
// program's low priority do not count.
bool helper_gets_there(pid_t pid, const std::function<bool()> &done)
{
    const ProcessClock own(pid);
    while (!done()) {
        if (kill(pid, 0) != 0 || own.elapsed() > 10000) return false;
        QTest::qWait(5);
    }
    return true;
}

// The kinds of the file's streams in their order, as ffprobe names them.
QStringList stream_kinds(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                              "stream=index,codec_type", "-of", "csv=p=0", path});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0) return {"<ffprobe failed>"};
    QMap<int, QString> kinds;  // a stream of a program is listed again there
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() == 2) kinds.insert(f[0].toInt(), QString::fromLatin1(f[1]));
    }
    return kinds.values();
}

// What a check program reads of its own before it reads the lesson: a check of an empty
// file that is still to grow reads nothing of it. Its reading has settled once it has read
// nothing more for 300 ms of its own time (a starved program's pause is no end).
qint64 startup_reading(const QString &dir)
{
    QFile empty(dir + QStringLiteral("/empty"));
    if (!empty.open(QIODevice::ReadWrite | QIODevice::NewOnly)) return -1;
    {
        MediaHelper first(MediaHelper::Mode::check, empty.handle());  // starts the next one's
    }
    const pid_t reader = next_helper();
    if (reader <= 0) return -1;
    MediaHelper idle(MediaHelper::Mode::check, empty.handle());
    const ProcessClock own(reader);
    qint64 last = -1;
    qint64 since = 0;
    while (own.elapsed() < 10000) {
        const qint64 now = bytes_read_by(reader);
        if (now < 0) return -1;
        if (now != last) {
            last = now;
            since = own.elapsed();
        } else if (own.elapsed() - since >= 300) {
            return now;
        }
        QTest::qWait(20);
    }
    return -1;
}

// How a row changes a stream before the site serves it.
enum class Change { none, wrong_tail, long_durations, not_video };

}  // namespace

// QTest::addColumn and QFETCH carry values in a QVariant, which needs the enum registered as a
// metatype.
Q_DECLARE_METATYPE(Change)

class TestMp4 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // The sink installed in initTestCase captures this, so it is dropped before the test object
    // goes away.
    void cleanupTestCase() { set_console_sink({}); }
    // Qt Test runs this before every data row, not just once per test function, so no row sees the
    // files or console lines of another.
    void init();

    void convert_streams_data();
    void convert_streams();
    void auto_convert_data();
    void auto_convert();
    void conversion_keeps_the_loop_served();
    void index_larger_than_forecast();
    void conversion_past_the_file_size_limit();
    void conversion_of_odd_streams_data();
    void conversion_of_odd_streams();
    void conversion_meets_a_read_error();
    void stop_while_the_program_is_silent();
    void stop_during_conversion_data();
    void stop_during_conversion();
    void whole_lesson_check_data();
    void whole_lesson_check();
    void spliced_and_holed_data();
    void spliced_and_holed();
    void audio_only_lesson();
    void check_time_runs_from_the_whole_lesson();
    void check_program_fails_data();
    void check_program_fails();
    void check_limits_data();
    void check_limits();
    void check_reads_along_a_growing_file_data();
    void check_reads_along_a_growing_file();
    void check_reads_along_the_join();
    void check_has_the_processor_once_the_lesson_waits();

private:
    // Serves a fixture stream under /<row>/, changed as asked; returns its address.
    QString serve(const QString &kind, Change change = Change::none);
    // Fetches a stream into the test's root as 三年级/lesson.mp4.
    void fetch(DownM3u8 &d, const QString &url);
    // The check's facts, or a failure after 15 s instead of a wait without end.
    MediaFacts bounded_facts(ProbeAlong &probe);
    QString output() const { return root->filePath(grade + QLatin1Char('/') + file); }

    FakeSite site;
    qint64 startup_bytes = -1;  // read by a check program before the lesson
    QStringList console;
    QScopedPointer<QTemporaryDir> root;
    // Counts the streams served so far and is deliberately not reset in init(): a reused number
    // would mix new files with those an earlier row left on the site.
    int served = 0;
};

void TestMp4::initTestCase()
{
    net::global_init();
    QVERIFY(site.start());
    QTemporaryDir dir;
    startup_bytes = startup_reading(dir.path());
    QVERIFY(startup_bytes > 0);
    set_console_sink([this](const QString &line) { console << line; });
}

void TestMp4::init()
{
    console.clear();
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
}

QString TestMp4::serve(const QString &kind, Change change)
{
    const QDir dir(fixtures + QLatin1Char('/') + kind);
    const QString base = QStringLiteral("/%1/").arg(++served);
    QMap<QString, QByteArray> files;
    for (const QString &name : dir.entryList(QDir::Files))
        files[name] = read_file(dir.filePath(name));
    QByteArray &playlist = files[QStringLiteral("index.m3u8")];
    switch (change) {
        case Change::none:
            break;
        case Change::wrong_tail:
            // The last three segments bring the first one's bytes at their own length.
            for (const char *name : {"seg12.ts", "seg13.ts", "seg14.ts"}) {
                QByteArray &bytes = files[QString::fromLatin1(name)];
                const QByteArray first = files.value(QStringLiteral("seg10.ts"));
                bytes = first.repeated(int(bytes.size() / first.size()) + 1).left(bytes.size());
            }
            break;
        case Change::long_durations:
            playlist.replace("#EXTINF:1.000000,", "#EXTINF:2.000000,");
            break;
        case Change::not_video:
            for (auto it = files.begin(); it != files.end(); ++it)
                if (it.key().endsWith(QLatin1String(".ts"))) it.value().fill('x');
            break;
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        site.set_file(base + it.key(), it.value(), "application/octet-stream");
    return site.url(base + QStringLiteral("index.m3u8"));
}

void TestMp4::fetch(DownM3u8 &d, const QString &url)
{
    // A check or conversion that never ends fails here, not at CTest's time-out.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&d] { d.abort(); });
    watchdog.start(15000);
    try {
        d.get_m3u8(url, QStringLiteral("id42"), QStringLiteral("lesson"), grade);
    } catch (const DownloadAborted &) {
        QFAIL("the lesson did not end within 15 s");
    }
}

MediaFacts TestMp4::bounded_facts(ProbeAlong &probe)
{
    bool stop = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&stop] { stop = true; });
    watchdog.start(15000);
    try {
        return probe.facts([] { QCoreApplication::processEvents(); }, stop);
    } catch (const DownloadAborted &) {
        [] { QFAIL("the check did not end within 15 s"); }();
    }
    MediaFacts none;
    none.check_failed = true;
    return none;
}

void TestMp4::convert_streams_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("mpegts");
    QTest::newRow("plain TS") << "clear" << true;
    QTest::newRow("AES-128 TS") << "aes" << true;
    QTest::newRow("AES-128 TS, key change") << "aes_rekey" << true;
    QTest::newRow("TS byte ranges") << "range" << true;
    QTest::newRow("fMP4 left alone") << "fmp4" << false;
    QTest::newRow("fMP4 byte ranges left alone") << "range_fmp4" << false;
}

void TestMp4::convert_streams()
{
    QFETCH(QString, kind);
    QFETCH(bool, mpegts);

    DownM3u8 d(root->path());
    fetch(d, serve(kind));
    QCOMPARE(d.last_saved.mpegts, mpegts);
    QCOMPARE(d.last_saved.problem, QString());
    const QByteArray joined = read_file(output());
    const QByteArray record = read_file(root->filePath(QStringLiteral("ydown.txt")));
    const media_tools::Probe before = media_tools::probe(output());

    const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
    int ticks = 0;
    const ConvertOutcome outcome = convert_to_mp4(
        folder, file, [&](double) { return ++ticks > 0; }, 0);
    QCOMPARE(entries(root->filePath(grade)), QStringList{file});
    QCOMPARE(read_file(root->filePath(QStringLiteral("ydown.txt"))), record);
    if (!mpegts) {
        QCOMPARE(outcome, ConvertOutcome::not_mpegts);
        QVERIFY(read_file(output()) == joined);
        return;
    }
    QCOMPARE(outcome, ConvertOutcome::converted);
    QVERIFY(ticks > 0);
    const media_tools::Probe after = media_tools::probe(output());
    QVERIFY2(before.format == QLatin1String("mpegts"), qPrintable(before.format));
    QVERIFY2(after.format.startsWith(QLatin1String("mov,mp4,")), qPrintable(after.format));
    QVERIFY2(qAbs(after.seconds - before.seconds) <= 0.1,
             qPrintable(QStringLiteral("%1 s, was %2 s").arg(after.seconds).arg(before.seconds)));
    const QStringList expected = media_tools::video_hashes(fixtures + QLatin1Char('/') + kind +
                                                           QStringLiteral("/index.m3u8"));
    QVERIFY(expected.size() > 100);
    QCOMPARE(media_tools::video_hashes(output()), expected);
    // The index ahead of the media: the file can be played while it streams.
    const QStringList boxes = media_tools::top_boxes(output());
    QVERIFY2(boxes.indexOf(QStringLiteral("moov")) >= 0 &&
                 boxes.indexOf(QStringLiteral("moov")) < boxes.indexOf(QStringLiteral("mdat")),
             qPrintable(boxes.join(' ')));
    // A file already converted is left alone.
    QCOMPARE(convert_to_mp4(folder, file, [](double) { return true; }), ConvertOutcome::not_mpegts);
}

void TestMp4::auto_convert_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("converted");
    QTest::newRow("off: the joined segments") << "clear" << false << false;
    QTest::newRow("on: TS becomes MP4") << "clear" << true << true;
    QTest::newRow("on: fMP4 stays as joined") << "fmp4" << true << false;
}

void TestMp4::auto_convert()
{
    QFETCH(QString, kind);
    QFETCH(bool, on);
    QFETCH(bool, converted);

    DownM3u8 d(root->path());
    d.auto_mp4 = on;
    QVector<double> progress;
    d.on_convert = [&progress](double done) { progress << done; };
    // What the file is when its record line is announced.
    QStringList boxes_at_record;
    set_console_sink([&](const QString &line) {
        console << line;
        if (line.startsWith(QStringLiteral("开始写入下载记录")))
            boxes_at_record = media_tools::top_boxes(output());
    });
    fetch(d, serve(kind));
    set_console_sink([this](const QString &line) { console << line; });

    QByteArray joined;
    const QDir dir(fixtures + QLatin1Char('/') + kind);
    const QStringList parts =
        dir.entryList({"init.mp4"}) + dir.entryList({"*.ts", "*.m4s"}, QDir::Files);
    QStringList sorted = parts.mid(parts.contains("init.mp4") ? 1 : 0);
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (parts.contains("init.mp4")) sorted.prepend("init.mp4");
    for (const QString &name : sorted) joined += read_file(dir.filePath(name));

    const int record_line = console.indexOf(QStringLiteral("开始写入下载记录：\nlessonid42"));
    QVERIFY(record_line > 0);
    const int convert_line = console.indexOf(QStringLiteral("开始转换为通用 MP4 格式..."));
    QCOMPARE(read_file(root->filePath(QStringLiteral("ydown.txt"))), QByteArray("lessonid42\n"));
    if (!converted) {
        QVERIFY(read_file(output()) == joined);
        QCOMPARE(convert_line, -1);
        QVERIFY(progress.isEmpty());
        return;
    }
    QVERIFY(convert_line > 0 && convert_line < record_line);
    QCOMPARE(console.at(convert_line + 1), QStringLiteral("转换完毕..."));
    QCOMPARE(boxes_at_record.value(0), QStringLiteral("ftyp"));
    QVERIFY(!d.last_saved.mpegts);
    QVERIFY(media_tools::probe(output()).format.startsWith(QLatin1String("mov,mp4,")));
}

void TestMp4::conversion_keeps_the_loop_served()
{
    // Large enough that syncing the MP4 and freeing the replaced file's blocks take a while.
    QVERIFY(QDir(root->path()).mkpath(grade));
    QVERIFY(media_tools::make_noise_ts(output(), 6));
    QVERIFY(QFileInfo(output()).size() > 60 * 1024 * 1024);
    const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
    double longest = 0;
    {
        const LoopGap gap;
        QCOMPARE(convert_to_mp4(folder, file,
                                [](double) {
                                    QCoreApplication::processEvents();
                                    return true;
                                }),
                 ConvertOutcome::converted);
        longest = gap.longest_own_ms();
    }
    QVERIFY2(longest < 100, qPrintable(QStringLiteral("%1 ms").arg(longest)));
    QVERIFY(media_tools::probe(output()).format.startsWith(QLatin1String("mov,mp4,")));
    QCOMPARE(entries(root->filePath(grade)), QStringList{file});
}

void TestMp4::index_larger_than_forecast()
{
    // 8 s at 1 frame a second, then 30 s at 100, in a stream that says 1 frame a second:
    // the index outgrows the room forecast for it at the front.
    QVERIFY(QDir(root->path()).mkpath(grade));
    QVERIFY(media_tools::ffmpeg_ok({"-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=s=160x120:r=1:d=8",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=s=160x120:r=100:d=30",
                                    "-filter_complex",
                                    "[0][1]concat=n=2:v=1[v]",
                                    "-map",
                                    "[v]",
                                    "-fps_mode",
                                    "passthrough",
                                    "-c:v",
                                    "libx264",
                                    "-preset",
                                    "ultrafast",
                                    "-bsf:v",
                                    "h264_metadata=tick_rate=2",
                                    "-f",
                                    "mpegts",
                                    output()}));
    const QStringList expected = media_tools::video_hashes(output(), true);
    QCOMPARE(expected.size(), 3008);
    const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
    QCOMPARE(convert_to_mp4(folder, file, [](double) { return true; }), ConvertOutcome::converted);
    QCOMPARE(entries(root->filePath(grade)), QStringList{file});
    QCOMPARE(media_tools::video_hashes(output(), true), expected);
    const QStringList boxes = media_tools::top_boxes(output());
    QVERIFY2(boxes.indexOf(QStringLiteral("moov")) == 1 && boxes.contains(QStringLiteral("mdat")),
             qPrintable(boxes.join(' ')));
}

// The MP4 grows past the file size limit: the reason is the disk's, the lesson stays as joined.
void TestMp4::conversion_past_the_file_size_limit()
{
    DownM3u8 d(root->path());
    fetch(d, serve(QStringLiteral("clear")));
    const QByteArray joined = read_file(output());
    const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
    // The limit is the process's: the program that converts must start under it.
    MediaHelper::end_waiting();
    try {
        const FileSizeLimit full(rlim_t(joined.size() / 2));
        QVERIFY(full.ok);
        convert_to_mp4(folder, file, [](double) { return true; });
        QFAIL("converted past the file size limit");
    } catch (const DownloadError &e) {
        MediaHelper::end_waiting();
        QVERIFY2(e.reason().contains(failure_reason(FailureKind::file_too_big)),
                 qPrintable(e.reason()));
        QCOMPARE(e.kind(), FailureKind::file_too_big);
    }
    QVERIFY(read_file(output()) == joined);
    QCOMPARE(entries(root->filePath(grade)), QStringList{file});
}

// Streams of the kinds a site's encoder may leave: the MP4 takes audio and video only, and
// the room it keeps for its index stays in proportion to the lesson.
void TestMp4::conversion_of_odd_streams_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<QStringList>("streams");  // of the MP4, by kind
    QTest::newRow("a data stream beside video and audio")
        << "data" << QStringList{"video", "audio"};
    // Two seconds, then two more stamped 20000 s later: an index forecast from the
    // duration would be many times the lesson.
    QTest::newRow("a clock that jumps far ahead") << "jump" << QStringList{"video", "audio"};
}

void TestMp4::conversion_of_odd_streams()
{
    QFETCH(QString, make);
    QFETCH(QStringList, streams);
    QVERIFY(QDir(root->path()).mkpath(grade));
    const QStringList media = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2",
                               "-f", "lavfi", "-i", "sine=d=2"};
    const QStringList codecs = {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
    if (make == "data") {
        const QString data = root->filePath(QStringLiteral("data.bin"));
        QFile bin(data);
        QVERIFY(bin.open(QIODevice::WriteOnly) && bin.write(QByteArray(4000, 'd')) == 4000);
        bin.close();
        QVERIFY(media_tools::ffmpeg_ok(
            media + QStringList{"-f", "data", "-i", data, "-map", "0", "-map", "1", "-map", "2"} +
            codecs + QStringList{"-c:d", "copy", "-f", "mpegts", output()}));
        QCOMPARE(stream_kinds(output()), (QStringList{"video", "audio", "data"}));
    } else {
        const QString later = root->filePath(QStringLiteral("later.ts"));
        QVERIFY(media_tools::ffmpeg_ok(media + codecs + QStringList{"-f", "mpegts", output()}));
        QVERIFY(media_tools::ffmpeg_ok(
            media + codecs + QStringList{"-output_ts_offset", "20000", "-f", "mpegts", later}));
        QFile out(output());
        QVERIFY(out.open(QIODevice::Append));
        out.write(read_file(later));
        out.close();
        QVERIFY(QFile::remove(later));
        QVERIFY(media_tools::probe(output()).seconds > 20000);
    }
    const qint64 lesson_bytes = QFileInfo(output()).size();
    const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
    QCOMPARE(convert_to_mp4(folder, file, [](double) { return true; }), ConvertOutcome::converted);
    QCOMPARE(entries(root->filePath(grade)), QStringList{file});
    QVERIFY(media_tools::probe(output()).format.startsWith(QLatin1String("mov,mp4,")));
    QCOMPARE(stream_kinds(output()), streams);
    QVERIFY2(
        QFileInfo(output()).size() <= lesson_bytes + 64 * 1024,
        qPrintable(
            QStringLiteral("%1 bytes from %2").arg(QFileInfo(output()).size()).arg(lesson_bytes)));
}

// The lesson cannot be read to its end: the conversion fails with the disk's reason and
// the lesson stays as joined, never an MP4 of its first part.
void TestMp4::conversion_meets_a_read_error()
{
    // Many times the reader's buffer, so that reads still come after the failure begins.
    QVERIFY(QDir(root->path()).mkpath(grade));
    QVERIFY(media_tools::make_noise_ts(output(), 1));
    const QByteArray joined = read_file(output());
    QVERIFY(joined.size() > 4 * 1024 * 1024);
    const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
    qputenv("KORVANE_MEDIA_TEST_FAULT", "read_error");
    try {
        convert_to_mp4(
            folder, file, [](double) { return true; }, 0);
        qunsetenv("KORVANE_MEDIA_TEST_FAULT");
        QFAIL("converted although the lesson could not be read");
    } catch (const DownloadError &e) {
        qunsetenv("KORVANE_MEDIA_TEST_FAULT");
        QVERIFY2(e.reason().contains(QStringLiteral("读取")), qPrintable(e.reason()));
    }
    QVERIFY(read_file(output()) == joined);
    QCOMPARE(entries(root->filePath(grade)), QStringList{file});
}

// A step of the program that says nothing for long (a slow disk, a stall) still leaves the
// window its ticks: a stop then ends the conversion, it does not wait for the deadline.
void TestMp4::stop_while_the_program_is_silent()
{
    DownM3u8 d(root->path());
    fetch(d, serve(QStringLiteral("clear")));
    const QByteArray joined = read_file(output());
    const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
    qputenv("KORVANE_MEDIA_TEST_FAULT", "hang");
    int ticks = 0;
    ConvertOutcome outcome = ConvertOutcome::converted;
    try {
        // Slices of 0 ms: the program stands still at its first word.
        outcome = convert_to_mp4(
            folder, file, [&ticks](double) { return ++ticks < 3; }, 0);
    } catch (const DownloadError &e) {
        qunsetenv("KORVANE_MEDIA_TEST_FAULT");
        QFAIL(qPrintable(QStringLiteral("waited for the deadline: ") + e.reason()));
    }
    qunsetenv("KORVANE_MEDIA_TEST_FAULT");
    QCOMPARE(outcome, ConvertOutcome::stopped);
    QCOMPARE(ticks, 3);
    QVERIFY(read_file(output()) == joined);
    QCOMPARE(entries(root->filePath(grade)), QStringList{file});
}

void TestMp4::stop_during_conversion_data()
{
    QTest::addColumn<bool>("in_final_pass");
    QTest::newRow("while the packets are copied") << false;
    QTest::newRow("while the index is written at the front") << true;
}

void TestMp4::stop_during_conversion()
{
    QFETCH(bool, in_final_pass);

    DownM3u8 d(root->path());
    fetch(d, serve(QStringLiteral("clear")));
    const QByteArray joined = read_file(output());
    const QStringList names = {"a.mp4", "b.mp4", "c.mp4"};
    for (const QString &name : names)
        QVERIFY(QFile::copy(output(), root->filePath(grade + '/' + name)));
    const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
    // How many ticks one whole conversion takes, to stop halfway through the second file.
    int file_ticks = 0;
    QCOMPARE(convert_to_mp4(
                 folder, file, [&](double) { return ++file_ticks > 0; }, 0),
             ConvertOutcome::converted);
    QVERIFY(file_ticks > 10);
    QVERIFY(QFile::remove(output()));

    bool stop = false;
    QVector<ConvertOutcome> outcomes;
    for (const QString &name : names) {
        int here = 0;
        outcomes << convert_to_mp4(
            folder, name,
            [&](double done) {
                ++here;
                if (&name == &names[1]) stop = in_final_pass ? done >= 1 : here >= file_ticks / 2;
                return !stop;
            },
            0);
        if (outcomes.last() == ConvertOutcome::stopped) break;
    }
    QCOMPARE(outcomes,
             (QVector<ConvertOutcome>{ConvertOutcome::converted, ConvertOutcome::stopped}));
    QCOMPARE(entries(root->filePath(grade)), names);
    QVERIFY(media_tools::probe(root->filePath(grade + "/a.mp4")).format.startsWith("mov,mp4,"));
    QCOMPARE(media_tools::video_hashes(root->filePath(grade + "/a.mp4")),
             media_tools::video_hashes(fixtures + "/clear/index.m3u8"));
    QVERIFY(read_file(root->filePath(grade + "/b.mp4")) == joined);
    QVERIFY(read_file(root->filePath(grade + "/c.mp4")) == joined);
}

void TestMp4::whole_lesson_check_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("auto_mp4");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<QString>("problem");
    // The first segment's clock three times over, where the playlist marks no discontinuity.
    const QString wrong_tail =
        QStringLiteral("视频的时间有 6 处跳变，播放列表中没有标明，文件内容可能有误");
    const QString long_list = QStringLiteral("视频时长 0:05，播放列表为 0:10，文件可能不完整");
    const QString no_video = QStringLiteral("文件无法读取为视频");
    // Converting after the join, the conversion's own reading of the packets is the check.
    for (const bool on : {false, true}) {
        const char *mode = on ? ", converted after the join" : "";
        QTest::addRow("whole lesson%s", mode) << Change::none << on << on << QString();
        QTest::addRow("last segments carry the wrong content%s", mode)
            << Change::wrong_tail << on << on << wrong_tail;
        QTest::addRow("durations add up to more than the media%s", mode)
            << Change::long_durations << on << on << long_list;
        QTest::addRow("no video at all%s", mode) << Change::not_video << on << false << no_video;
    }
}

// A problem found in the file is reported, not treated as a failed download: the lesson keeps its
// name and folder, and it is still entered in the record.
void TestMp4::whole_lesson_check()
{
    QFETCH(Change, change);
    QFETCH(bool, auto_mp4);
    QFETCH(bool, converts);
    QFETCH(QString, problem);

    DownM3u8 d(root->path());
    d.auto_mp4 = auto_mp4;
    fetch(d, serve(QStringLiteral("clear"), change));
    QCOMPARE(d.last_saved.problem, problem);
    QCOMPARE(d.last_saved.folder, grade);
    QCOMPARE(d.last_saved.file, file);
    QCOMPARE(console.contains(QStringLiteral("转换完毕...")), converts);
    QCOMPARE(media_tools::probe(output()).format.startsWith(QLatin1String("mov,mp4,")), converts);
    // Saved and recorded whatever the check found; one console line when it found something.
    QVERIFY(QFileInfo(output()).size() > (converts ? 60000 : 90000));
    QCOMPARE(read_file(root->filePath(QStringLiteral("ydown.txt"))), QByteArray("lessonid42\n"));
    // filter() picks the lines containing this text, so the comparison also catches a finding that
    // is printed twice.
    const QStringList check_lines = console.filter(QStringLiteral("检查文件："));
    QCOMPARE(check_lines, problem.isEmpty() ? QStringList() : QStringList{"检查文件：" + problem});
}

void TestMp4::spliced_and_holed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("auto_mp4");
    QTest::addColumn<QString>("problem");
    QTest::newRow("spliced, each part's clock from 0") << "splice" << false << QString();
    QTest::newRow("spliced, converted after the join") << "splice" << true << QString();
    QTest::newRow("2 s without video")
        << "hole" << false << QStringLiteral("第 0:04–0:06 秒没有画面");
    QTest::newRow("2 s without video, converted")
        << "hole" << true << QStringLiteral("第 0:04–0:06 秒没有画面");
}

void TestMp4::spliced_and_holed()
{
    QFETCH(QString, kind);
    QFETCH(bool, auto_mp4);
    QFETCH(QString, problem);

    DownM3u8 d(root->path());
    d.auto_mp4 = auto_mp4;
    fetch(d, serve(kind));
    QCOMPARE(d.last_saved.problem, problem);
    QCOMPARE(d.last_saved.mpegts, !auto_mp4);
    if (kind != QLatin1String("splice")) {
        // The conversion keeps the pause where it is.
        QVERIFY(qAbs(media_tools::probe(output()).seconds - 12) < 0.5);
        QCOMPARE(media_tools::video_hashes(output(), true).size(), 250);
        return;
    }
    // Every picture of the three parts, in order, in one stream that plays through.
    QStringList expected;
    for (const char *part : {"a", "b", "c"})
        expected += media_tools::video_hashes(fixtures + "/splice/" + part + ".m3u8", true);
    QVERIFY(expected.size() > 250);
    if (!auto_mp4) {
        const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
        QCOMPARE(convert_to_mp4(folder, file, [](double) { return true; }),
                 ConvertOutcome::converted);
    }
    QVERIFY(media_tools::probe(output()).format.startsWith(QLatin1String("mov,mp4,")));
    QCOMPARE(media_tools::video_hashes(output(), true), expected);
    QVERIFY(qAbs(media_tools::probe(output()).seconds - expected.size() / 25.0) < 0.5);
}

// A lesson of sound alone, in ADTS AAC segments: saved as it came, and no problem found.
void TestMp4::audio_only_lesson()
{
    QTemporaryDir made;
    QVERIFY(media_tools::ffmpeg_ok(
        {"-i", fixtures + QStringLiteral("/source.mkv"), "-vn", "-c:a", "aac", "-b:a", "32k", "-f",
         "segment", "-segment_time", "1", "-segment_format", "adts", "-segment_list",
         made.filePath("index.m3u8"), "-segment_list_type", "m3u8", made.filePath("seg%d.aac")}));
    for (const QString &name : QDir(made.path()).entryList(QDir::Files))
        site.set_file("/audio/" + name, read_file(made.filePath(name)), "application/octet-stream");
    for (const bool auto_mp4 : {false, true}) {
        console.clear();
        DownM3u8 d(root->path());
        d.auto_mp4 = auto_mp4;
        fetch(d, site.url(QStringLiteral("/audio/index.m3u8")));
        QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
        QCOMPARE(d.last_saved.problem, QString());
        QCOMPARE(console.filter(QStringLiteral("检查文件：")), QStringList());
        QCOMPARE(media_tools::probe(output()).format, QStringLiteral("aac"));
        QVERIFY(QFile::remove(output()));
    }
}

// The check may take its time from the moment the lesson is whole: a lesson fetched for
// longer than that is checked all the same.
void TestMp4::check_time_runs_from_the_whole_lesson()
{
    DownM3u8 d(root->path());
    fetch(d, serve(QStringLiteral("clear")));
    const QByteArray bytes = read_file(output());
    QFile growing(root->filePath(QStringLiteral("growing")));
    QVERIFY(growing.open(QIODevice::ReadWrite | QIODevice::NewOnly));
    ProbeAlong along(growing.handle());
    const int half = bytes.size() / 2;
    QCOMPARE(growing.write(bytes.left(half)), qint64(half));
    QVERIFY(growing.flush());
    along.grew_to(half);
    // The rest comes once the whole check's time (and the window's grace) has gone by.
    QTest::qWait(int(media_deadline_ms(bytes.size())) + 3000);
    QCOMPARE(growing.write(bytes.mid(half)), qint64(bytes.size() - half));
    QVERIFY(growing.flush());
    along.grew_to(bytes.size());
    along.complete();
    const MediaFacts facts = bounded_facts(along);
    QVERIFY(!facts.check_failed);
    QVERIFY(facts.readable);
    QVERIFY(facts.mpegts);
}

void TestMp4::check_program_fails_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("crashes") << QByteArray("crash");
    QTest::newRow("stalls past its deadline") << QByteArray("hang");
}

// The program that checks the lesson crashes or stalls: the lesson is saved with the
// reason, and the next one is checked as ever.
void TestMp4::check_program_fails()
{
    QFETCH(QByteArray, fault);
    DownM3u8 d(root->path());
    qputenv("KORVANE_MEDIA_TEST_FAULT", fault);
    fetch(d, serve(QStringLiteral("clear")));
    qunsetenv("KORVANE_MEDIA_TEST_FAULT");
    QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
    QCOMPARE(d.last_saved.problem, QStringLiteral("检查文件时出错"));
    QVERIFY(console.contains(QStringLiteral("检查文件：检查文件时出错")));
    QCOMPARE(media_tools::probe(output()).format, QStringLiteral("mpegts"));
    fetch(d, serve(QStringLiteral("clear")));
    QCOMPARE(d.last_saved.problem, QString());
}

void TestMp4::check_limits_data()
{
    QTest::addColumn<double>("media");
    QTest::addColumn<double>("playlist");
    QTest::addColumn<QString>("problem");
    const QString none;
    QTest::newRow("short lesson, 1.9 s short") << 58.1 << 60.0 << none;
    QTest::newRow("short lesson, 2.1 s short")
        << 57.9 << 60.0 << QStringLiteral("视频时长 0:58，播放列表为 1:00，文件可能不完整");
    QTest::newRow("long lesson, within 2 %") << 294.1 << 300.0 << none;
    QTest::newRow("long lesson, beyond 2 %")
        << 293.9 << 300.0 << QStringLiteral("视频时长 4:54，播放列表为 5:00，文件可能不完整");
    QTest::newRow("media longer than announced")
        << 306.5 << 300.0 << QStringLiteral("视频时长 5:07，播放列表为 5:00，文件可能不完整");
    QTest::newRow("hours") << 3600.0 << 3723.0
                           << QStringLiteral(
                                  "视频时长 1:00:00，播放列表为 1:02:03，文件可能不完整");
}

void TestMp4::check_limits()
{
    QFETCH(double, media);
    QFETCH(double, playlist);
    QFETCH(QString, problem);
    MediaFacts facts;
    // Without this the facts would describe a file that is not a video, and the durations would
    // not be what is judged.
    facts.readable = true;
    facts.seconds = media;
    QCOMPARE(whole_lesson_problem(facts, playlist), problem);
}

void TestMp4::check_reads_along_a_growing_file_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Change>("change");
    QTest::newRow("TS") << "clear" << Change::none;
    QTest::newRow("TS, wrong tail") << "clear" << Change::wrong_tail;
    QTest::newRow("fMP4") << "fmp4" << Change::none;
    QTest::newRow("no video") << "clear" << Change::not_video;
}

// The check reads the output while the join still writes it: it must find what a read of
// the finished file finds, never take a pause in the writing for the end.
void TestMp4::check_reads_along_a_growing_file()
{
    QFETCH(QString, kind);
    QFETCH(Change, change);
    DownM3u8 d(root->path());
    fetch(d, serve(kind, change));
    QFile whole(output());
    QVERIFY(whole.open(QIODevice::ReadOnly));
    ProbeAlong at_once(whole.handle());
    at_once.grew_to(whole.size());
    at_once.complete();
    const MediaFacts expected = bounded_facts(at_once);
    QVERIFY(!expected.check_failed);
    const QByteArray bytes = whole.readAll();

    QFile growing(root->filePath(QStringLiteral("growing")));
    QVERIFY(growing.open(QIODevice::ReadWrite | QIODevice::NewOnly));
    const pid_t reader = next_helper();
    QVERIFY(reader > 0);
    // The programs start with the first bytes.
    const int piece = 5000;
    QCOMPARE(growing.write(bytes.left(piece)), qint64(piece));
    QVERIFY(growing.flush());
    ProbeAlong along(growing.handle());
    along.grew_to(growing.size());
    {
        ProbeAlong abandoned(growing.handle());  // given up half way: must not hang
        abandoned.grew_to(growing.size());
    }
    const auto read_along = [&] { return bytes_read_by(reader) - startup_bytes; };
    // Half the file, read as it comes; then the rest, which must wake the reading up again.
    const int half = bytes.size() / 2;
    for (int at = piece; at < bytes.size(); at += piece) {
        QCOMPARE(growing.write(bytes.mid(at, piece)), qint64(qMin(piece, bytes.size() - at)));
        QVERIFY(growing.flush());
        along.grew_to(growing.size());
        if (at % (8 * piece) == 0) QTest::qWait(2);  // lets the reader catch up with the end
        // Read as it grows, before it is known to be complete (the check of no video gives
        // up early).
        if (change != Change::not_video && at < half && at + piece >= half)
            QVERIFY(helper_gets_there(reader, [&] { return read_along() >= half * 9 / 10; }));
    }
    if (change != Change::not_video)
        QVERIFY2(helper_gets_there(reader, [&] { return read_along() >= bytes.size() * 9 / 10; }),
                 qPrintable(QStringLiteral("%1 of %2 bytes").arg(read_along()).arg(bytes.size())));
    along.complete();
    const MediaFacts found = bounded_facts(along);
    QCOMPARE(found.readable, expected.readable);
    QCOMPARE(found.mpegts, expected.mpegts);
    QCOMPARE(found.seconds, expected.seconds);
    QCOMPARE(found.readable, change != Change::not_video);
}

// The join tells the check how far the output has come: while the last segment is still
// on its way, the check has read what is joined.
void TestMp4::check_reads_along_the_join()
{
    const QString url = serve(QStringLiteral("clear"));
    const QString base = url.left(url.lastIndexOf('/'));
    const QString last_path = QUrl(base).path() + QStringLiteral("/seg14.ts");
    Reply late;
    late.body = read_file(fixtures + QStringLiteral("/clear/seg14.ts"));
    QVERIFY(late.body.size() > 100);
    late.content_type = "application/octet-stream";
    late.held = true;
    site.set(last_path, late);
    DownM3u8 d(root->path());
    // As for every lesson but a batch's first, a program is started ahead, and the lesson's
    // check runs in it.
    QFile none(root->filePath(QStringLiteral("none")));
    QVERIFY(none.open(QIODevice::ReadWrite | QIODevice::NewOnly));
    {
        MediaHelper first(MediaHelper::Mode::check, none.handle());
    }
    const pid_t reader = next_helper();
    QVERIFY(reader > 0);
    qint64 joined = -1;  // the output's size once every segment but the last is in
    qint64 read_meanwhile = -1;
    d.on_segment = [&](int done, int count, qint64) {
        if (done == count - 1) joined = 0;
    };
    // The last segment comes once the check has caught up with the join, or has had 10 s
    // of its own time to.
    std::unique_ptr<ProcessClock> waited;
    bool released = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (released || joined < 0 || site.hits(last_path) == 0) return;
        for (const QString &entry : entries(root->filePath(grade)))
            if (entry.contains(QLatin1String(".korvane-part-")))
                joined = qMax(joined, QFileInfo(root->filePath(grade + '/' + entry)).size());
        read_meanwhile = bytes_read_by(reader) - startup_bytes;
        if (!waited) waited = std::make_unique<ProcessClock>(reader);
        released = (joined > 0 && read_meanwhile >= joined * 9 / 10) || waited->elapsed() > 10000;
        if (released) site.release(last_path);
    });
    watcher.start(20);
    fetch(d, url);
    watcher.stop();
    QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
    QVERIFY(joined > 0);
    QVERIFY2(read_meanwhile >= joined * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(read_meanwhile).arg(joined)));
}

// The check reads at a low priority while the lesson is fetched, and at the window's once
// the lesson waits for it.
void TestMp4::check_has_the_processor_once_the_lesson_waits()
{
    rlimit nice_limit{};
    getrlimit(RLIMIT_NICE, &nice_limit);
    if (geteuid() != 0 && nice_limit.rlim_cur < 20)
        QSKIP("this user may not raise a nice value back");
    DownM3u8 d(root->path());
    fetch(d, serve(QStringLiteral("clear")));
    QFile whole(output());
    QVERIFY(whole.open(QIODevice::ReadOnly));
    // The program stands still in its reading, so it is there to be looked at.
    const pid_t reader = next_helper();
    QVERIFY(reader > 0);
    qputenv("KORVANE_MEDIA_TEST_FAULT", "hang");
    ProbeAlong along(whole.handle());
    qunsetenv("KORVANE_MEDIA_TEST_FAULT");
    along.grew_to(whole.size());
    QVERIFY(helper_gets_there(reader, [&] {
        errno = 0;
        return getpriority(PRIO_PROCESS, id_t(reader)) == 19;
    }));
    along.complete();
    errno = 0;
    QCOMPARE(getpriority(PRIO_PROCESS, id_t(reader)), 0);
}

// Provides a QCoreApplication, whose event loop the waiting and the event processing in these
// tests rely on, without needing a display.
QTEST_GUILESS_MAIN(TestMp4)
#include "tst_mp4.moc"
