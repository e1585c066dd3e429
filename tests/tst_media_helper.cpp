// The media program on its own: what it says of a lesson it is handed, the MP4 it writes,
// and that it goes when told to, when it crashes, and when the window goes, holding
// nothing of the window's but what it was handed.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// (after windows.h)
#include <tlhelp32.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdio>

#include "base/download_error.h"
#include "media/media_helper.h"
#include "media/media_probe.h"
#include "media/mp4_convert.h"
#include "media/probe_along.h"
#include "media_tools.h"
#include "tree/output_file.h"
#include "tree/safe_dir.h"

namespace {

const QString fixtures = QStringLiteral(KORVANE_HLS_FIXTURES);
// Set in a copy of this program that stands for the window (the lesson's path).
const char *const window_switch = "KORVANE_TEST_WINDOW_LESSON";
// Far beyond what any step here takes; only a fault reaches it.
constexpr int margin_ms = 20000;

// A descriptor of path as the download tree hands one over: not inherited by programs.
int open_file(const QString &path, bool writable)
{
#ifdef _WIN32
    const int flags =
        (writable ? _O_RDWR | _O_CREAT | _O_TRUNC : _O_RDONLY) | _O_BINARY | _O_NOINHERIT;
    return _wopen(reinterpret_cast<const wchar_t *>(path.utf16()), flags, _S_IREAD | _S_IWRITE);
#else
    const int flags = (writable ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY) | O_CLOEXEC;
    return ::open(QFile::encodeName(path).constData(), flags, 0600);
#endif
}

struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The clear stream's five 1 s segments joined, as a download saves them.
QByteArray joined_segments()
{
    QByteArray joined;
    for (int n = 10; n <= 14; ++n)
        joined += read_file(fixtures + QStringLiteral("/clear/seg%1.ts").arg(n));
    return joined;
}

// The program's lines until one that starts with last, or until it ends or falls silent.
QList<QByteArray> lines_until(MediaHelper &helper, const QByteArray &last)
{
    QElapsedTimer clock;
    clock.start();
    QList<QByteArray> lines;
    QByteArray line;
    while (clock.elapsed() < margin_ms && helper.wait(50))
        while (helper.take_line(line)) {
            lines << line;
            if (line.startsWith(last)) return lines;
        }
    return lines;
}

// Whether the program has closed its output (it is gone) within the margin.
bool program_gone(MediaHelper &helper)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray line;
    while (helper.wait(50)) {
        while (helper.take_line(line)) {
        }
        if (clock.elapsed() > margin_ms) return false;
    }
    return true;
}

// The media programs process pid has started; whether one has taken its lesson (a program
// that has not may end on its own when it finds the window gone; on Windows it runs in the
// window's job from its first instruction, so it is at work as far as this goes); whether
// one ends.
// Whether it runs only on spare processor time.
#ifdef _WIN32
using Program = HANDLE;

QList<Program> programs_of(qint64 pid)
{
    QList<Program> found;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == DWORD(pid) &&
            QString::fromWCharArray(entry.szExeFile)
                .endsWith(QLatin1String("korvane-media.exe"), Qt::CaseInsensitive))
            if (const HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                             entry.th32ProcessID))
                found << p;
    CloseHandle(snapshot);
    return found;
}

bool at_work(Program) { return true; }

bool on_spare_time(Program p) { return GetPriorityClass(p) == IDLE_PRIORITY_CLASS; }

void forget(Program p) { CloseHandle(p); }

bool ends_within_margin(Program p)
{
    const bool ended = WaitForSingleObject(p, margin_ms) == WAIT_OBJECT_0;
    CloseHandle(p);
    return ended;
}
#else
using Program = pid_t;

QList<Program> programs_of(qint64 pid)
{
    QList<Program> found;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QByteArray &child : read_file(tasks.filePath(task + "/children")).split(' ')) {
            const pid_t p = pid_t(child.toInt());
            if (p > 0 && read_file(QStringLiteral("/proc/%1/cmdline").arg(p))
                             .split('\0')
                             .value(0)
                             .endsWith("korvane-media"))
                found << p;
        }
    return found;
}

bool at_work(Program p)
{
    return read_file(QStringLiteral("/proc/%1/cmdline").arg(p)).split('\0').value(1) == "work";
}

bool on_spare_time(Program p)
{
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(p));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(16).toInt() > 0;  // its nice value
}

void forget(Program) {}

// (A program whose parent is gone may stay a zombie where nobody reaps it: that is gone.)
bool ends_within_margin(Program p)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < margin_ms) {
        const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(p));
        const int after_name = stat.lastIndexOf(')');
        if (stat.isEmpty() || (after_name > 0 && stat.mid(after_name + 2, 1) == "Z")) return true;
        QThread::msleep(20);
    }
    return false;
}
#endif

// A pipe whose write end any program started now would inherit, unless it is kept from
// it; whether the pipe has lost its last writer.
class InheritablePipe {
public:
    InheritablePipe()
    {
#ifdef _WIN32
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        CreatePipe(&read_end, &write_end, &inheritable, 0);
#else
        int ends[2] = {-1, -1};
        if (::pipe(ends) == 0) {
            read_end = ends[0];
            write_end = ends[1];
        }
#endif
    }
    ~InheritablePipe()
    {
        close_write_end();
#ifdef _WIN32
        if (read_end) CloseHandle(read_end);
#else
        if (read_end >= 0) ::close(read_end);
#endif
    }
    bool made() const
    {
#ifdef _WIN32
        return read_end && write_end;
#else
        return read_end >= 0 && write_end >= 0;
#endif
    }
    void close_write_end()
    {
#ifdef _WIN32
        if (write_end) CloseHandle(write_end);
        write_end = nullptr;
#else
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
#endif
    }
    bool writers_gone() const
    {
#ifdef _WIN32
        return !PeekNamedPipe(read_end, nullptr, 0, nullptr, nullptr, nullptr) &&
               GetLastError() == ERROR_BROKEN_PIPE;
#else
        pollfd p{read_end, POLLIN, 0};
        char c;
        return poll(&p, 1, 0) == 1 && ::read(read_end, &c, 1) == 0;
#endif
    }

private:
#ifdef _WIN32
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
#else
    int read_end = -1;
    int write_end = -1;
#endif
};

// The copy of this program that stands for the window: it hands the lesson to a program
// told to stand still, says so, and waits to be killed.
int stand_for_the_window(const QString &lesson)
{
    const Descriptor in(open_file(lesson, false));
    MediaHelper helper(MediaHelper::Mode::check, in.fd);
    helper.complete(QFileInfo(lesson).size());
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) QThread::sleep(60);
}

}  // namespace

class TestMediaHelper : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void check_data();
    void check();
    void check_follows_a_growing_lesson();
    void check_has_the_processor_once_the_lesson_waits();
    void check_beside_the_writer();
    void check_along_the_join();
    void convert_data();
    void convert();
    void conversion_in_the_tree_data();
    void conversion_in_the_tree();
    void program_that_ends_without_a_verdict_data();
    void program_that_ends_without_a_verdict();
    void programs_end_with_the_window();
    void program_inherits_only_its_pipes();

private:
    QTemporaryDir dir;
};

void TestMediaHelper::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(!joined_segments().isEmpty());
    // Names of other scripts as well: the helper is given handles, never a path.
    QVERIFY(write_file(dir.filePath(QStringLiteral("课程.ts")), joined_segments()));
    QVERIFY(write_file(dir.filePath(QStringLiteral("notes.txt")),
                       QByteArray("no video here\n").repeated(500)));
}

void TestMediaHelper::cleanup()
{
    qunsetenv("KORVANE_MEDIA_TEST_FAULT");
    MediaHelper::end_waiting();
}

void TestMediaHelper::check_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<double>("seconds");
    QTest::newRow("joined segments") << QStringLiteral("课程.ts") << true << 5.0;
    QTest::newRow("no video") << QStringLiteral("notes.txt") << false << 0.0;
}

void TestMediaHelper::check()
{
    QFETCH(QString, name);
    QFETCH(bool, readable);
    QFETCH(double, seconds);
    const QString path = dir.filePath(name);
    const Descriptor in(open_file(path, false));
    QVERIFY(in.fd >= 0);
    MediaHelper helper(MediaHelper::Mode::check, in.fd);
    helper.grew_to(QFileInfo(path).size());
    helper.complete(QFileInfo(path).size());
    const QList<QByteArray> lines = lines_until(helper, "facts ");
    MediaFacts facts;
    QVERIFY2(!lines.isEmpty() && read_facts_line(lines.last(), facts), lines.join('|').constData());
    QCOMPARE(facts.readable, readable);
    QCOMPARE(facts.mpegts, readable);
    QVERIFY2(qAbs(facts.seconds - seconds) < 0.2, QByteArray::number(facts.seconds).constData());
}

// The lesson is written while the program reads it: it waits for the bytes it is told of
// and takes the length only once the lesson is whole.
void TestMediaHelper::check_follows_a_growing_lesson()
{
    const QByteArray whole = joined_segments();
    const QString path = dir.filePath(QStringLiteral("growing.ts"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    const qint64 first = whole.size() / 5;
    QVERIFY(out.write(whole.left(first)) == first && out.flush());
    const Descriptor in(open_file(path, false));
    MediaHelper helper(MediaHelper::Mode::check, in.fd);
    helper.grew_to(first);
    // Nothing is said of a lesson still growing, however long it takes to grow.
    QByteArray line;
    QVERIFY(helper.wait(500) && !helper.take_line(line));
    for (qint64 at = first; at < whole.size(); at += 4096) {
        const QByteArray piece = whole.mid(at, 4096);
        QVERIFY(out.write(piece) == piece.size() && out.flush());
        helper.grew_to(at + piece.size());
    }
    helper.complete(whole.size());
    const QList<QByteArray> lines = lines_until(helper, "facts ");
    MediaFacts facts;
    QVERIFY2(!lines.isEmpty() && read_facts_line(lines.last(), facts), lines.join('|').constData());
    QVERIFY(facts.readable);
    QVERIFY2(qAbs(facts.seconds - 5.0) < 0.2, QByteArray::number(facts.seconds).constData());
}

// While the lesson is fetched its check runs on spare time; once the lesson waits for
// it, it has the processor as the window has.
void TestMediaHelper::check_has_the_processor_once_the_lesson_waits()
{
#ifndef _WIN32
    rlimit nice_limit{};
    getrlimit(RLIMIT_NICE, &nice_limit);
    if (geteuid() != 0 && nice_limit.rlim_cur < 20)
        QSKIP("this user may not raise a nice value back");
#endif
    const QString path = dir.filePath(QStringLiteral("课程.ts"));
    const Descriptor in(open_file(path, false));
    // The program stands still in its reading, so it is there to be looked at.
    qputenv("KORVANE_MEDIA_TEST_FAULT", "hang");
    MediaHelper helper(MediaHelper::Mode::check, in.fd);
    helper.grew_to(QFileInfo(path).size() / 2);
    const auto count_on_spare_time = [] {
        int n = 0;
        for (const Program p : programs_of(QCoreApplication::applicationPid())) {
            n += on_spare_time(p) ? 1 : 0;
            forget(p);
        }
        return n;
    };
    QElapsedTimer clock;
    clock.start();
    while (count_on_spare_time() != 1 && clock.elapsed() < margin_ms) QThread::msleep(10);
    QCOMPARE(count_on_spare_time(), 1);
    helper.complete(QFileInfo(path).size());
    helper.raise_priority();
    QCOMPARE(count_on_spare_time(), 0);
}

// The check reads the lesson through a descriptor of its own while the download writes it
// at the position of its own descriptor: the reading moves nothing of the writer's.
void TestMediaHelper::check_beside_the_writer()
{
    const QByteArray whole = joined_segments();
    const QString path = dir.filePath(QStringLiteral("written.ts"));
    const Descriptor writer(open_file(path, true));
    QVERIFY(writer.fd >= 0);
    ProbeAlong along(writer.fd);
    QCOMPARE(int(::write(writer.fd, whole.constData(), unsigned(whole.size()))), whole.size());
    along.grew_to(whole.size());
    // Where a writer that goes back over its header would stand.
    constexpr int header = 188;
    QCOMPARE(qint64(::lseek(writer.fd, header, SEEK_SET)), qint64(header));
    along.complete();
    const bool stop = false;
    const MediaFacts facts = along.facts({}, stop);
    QVERIFY(!facts.check_failed && facts.readable);
    QCOMPARE(qint64(::lseek(writer.fd, 0, SEEK_CUR)), qint64(header));
}

// The check of a lesson the download tree writes: the program reads it through the
// temporary's own handle, and the lesson is renamed into place as written.
void TestMediaHelper::check_along_the_join()
{
    const QByteArray whole = joined_segments();
    const SafeDir folder = SafeDir::open_root(dir.filePath(QStringLiteral("三年级")));
    MediaFacts facts;
    {
        OutputFile out(folder, QStringLiteral("第1课.ts"));
        ProbeAlong along(out.handle());
        constexpr int piece = 16 * 1024;
        for (qint64 at = 0; at < whole.size(); at += piece) {
            out.write(whole.constData() + at, qMin<qint64>(piece, whole.size() - at));
            along.grew_to(out.written());
        }
        along.complete();
        const bool stop = false;
        facts = along.facts({}, stop);
        out.commit();
    }
    QVERIFY(!facts.check_failed && facts.readable && facts.mpegts);
    QVERIFY2(qAbs(facts.seconds - 5.0) < 0.2, QByteArray::number(facts.seconds).constData());
    QVERIFY(read_file(folder.path_of(QStringLiteral("第1课.ts"))) == whole);
}

void TestMediaHelper::convert_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("outcome");
    QTest::newRow("joined segments") << QStringLiteral("课程.ts") << QByteArray("converted");
    QTest::newRow("no video") << QStringLiteral("notes.txt") << QByteArray();
}

void TestMediaHelper::convert()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, outcome);
    const QString path = dir.filePath(name);
    const QString mp4 = dir.filePath(QStringLiteral("out.mp4"));
    const Descriptor in(open_file(path, false));
    const Descriptor out(open_file(mp4, true));
    QVERIFY(in.fd >= 0 && out.fd >= 0);
    MediaHelper helper(MediaHelper::Mode::convert, in.fd, out.fd, 0);
    helper.complete(QFileInfo(path).size());
    const QList<QByteArray> lines = lines_until(helper, outcome.isEmpty() ? "fail " : "outcome ");
    QVERIFY2(!lines.isEmpty(), "the program said nothing");
    if (outcome.isEmpty()) {
        QVERIFY2(lines.last().startsWith("fail "), lines.join('|').constData());
        QCOMPARE(QFileInfo(mp4).size(), qint64(0));
        return;
    }
    QCOMPARE(lines.last(), "outcome " + outcome);
    QVERIFY(lines.first().startsWith("progress "));
    MediaFacts facts;
    QVERIFY(read_facts_line(lines.value(lines.size() - 2), facts) && facts.readable);
    helper.finish();
    const QStringList boxes = media_tools::top_boxes(mp4);
    QVERIFY2(boxes.value(0) == QLatin1String("ftyp") && boxes.contains(QLatin1String("moov")) &&
                 boxes.contains(QLatin1String("mdat")),
             qPrintable(boxes.join(QLatin1Char(' '))));
}

// A lesson of the tree converted in place: the MP4 replaces it only when whole; a file that
// is no video stays as it was, and the user reads why.
void TestMediaHelper::conversion_in_the_tree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("converts");
    QTest::newRow("joined segments") << QStringLiteral("课程.ts") << true;
    QTest::newRow("no video") << QStringLiteral("notes.txt") << false;
}

void TestMediaHelper::conversion_in_the_tree()
{
    QFETCH(QString, name);
    QFETCH(bool, converts);
    const SafeDir folder = SafeDir::open_root(dir.filePath(QStringLiteral("四年级")));
    const QString path = folder.path_of(name);
    const QByteArray before = read_file(dir.filePath(name));
    QVERIFY(write_file(path, before));
    int ticks = 0;
    const auto tick = [&ticks](double) { return ++ticks > 0; };
    MediaFacts facts;
    QString failure;
    try {
        QCOMPARE(convert_to_mp4(folder, name, tick, 0, &facts), ConvertOutcome::converted);
    } catch (const DownloadError &e) {
        failure = e.reason();
    }
    if (!converts) {
        QVERIFY2(failure.contains(QStringLiteral("无法转换为 MP4")), qPrintable(failure));
        QVERIFY(read_file(path) == before);
        return;
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(ticks > 0 && facts.readable);
    const QStringList boxes = media_tools::top_boxes(path);
    QVERIFY2(boxes.value(0) == QLatin1String("ftyp") && boxes.contains(QLatin1String("moov")),
             qPrintable(boxes.join(QLatin1Char(' '))));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

// A program that stalls is ended when told to; one that crashes ends on its own, with no
// dialog, debugger or core to wait for. Either way its output closes without a verdict.
void TestMediaHelper::program_that_ends_without_a_verdict_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("ended_here");
    QTest::newRow("stalls") << QByteArray("hang") << true;
    QTest::newRow("aborts") << QByteArray("crash") << false;
    QTest::newRow("reads a bad address") << QByteArray("segfault") << false;
}

void TestMediaHelper::program_that_ends_without_a_verdict()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, ended_here);
    const QString path = dir.filePath(QStringLiteral("课程.ts"));
    const Descriptor in(open_file(path, false));
    qputenv("KORVANE_MEDIA_TEST_FAULT", fault);
    MediaHelper helper(MediaHelper::Mode::check, in.fd);
    helper.complete(QFileInfo(path).size());
    if (ended_here) {
        QVERIFY(helper.wait(200));  // still there, and silent
        QElapsedTimer clock;
        clock.start();
        helper.end();
        QVERIFY2(clock.elapsed() < margin_ms, "ending it waited for it");
    }
    QVERIFY(program_gone(helper));
    QByteArray line;
    QVERIFY(!helper.take_line(line));
}

// The window killed (or crashing): the programs it started, the one at work and the one
// waiting for the next lesson, go with it.
void TestMediaHelper::programs_end_with_the_window()
{
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(window_switch), dir.filePath(QStringLiteral("课程.ts")));
    env.insert(QStringLiteral("KORVANE_MEDIA_TEST_FAULT"), QStringLiteral("hang"));
    window.setProcessEnvironment(env);
    window.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(window.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (!window.readAllStandardOutput().contains("ready") && clock.elapsed() < margin_ms)
        window.waitForReadyRead(100);
    const QList<Program> programs = programs_of(window.processId());
    QCOMPARE(programs.size(), 2);
    clock.restart();
    while (!std::any_of(programs.begin(), programs.end(), at_work) && clock.elapsed() < margin_ms)
        QThread::msleep(10);
    window.kill();
    QVERIFY(window.waitForFinished());
    for (const Program p : programs) QVERIFY(ends_within_margin(p));
}

// A handle of the window's that any program could inherit is not the program's: once the
// window closes it, nothing else holds the pipe open.
void TestMediaHelper::program_inherits_only_its_pipes()
{
    InheritablePipe pipe;
    QVERIFY(pipe.made());
    const QString path = dir.filePath(QStringLiteral("课程.ts"));
    const Descriptor in(open_file(path, false));
    qputenv("KORVANE_MEDIA_TEST_FAULT", "hang");
    MediaHelper helper(MediaHelper::Mode::check, in.fd);  // and the next lesson's, started
    helper.complete(QFileInfo(path).size());
    QVERIFY(helper.wait(200));  // it runs
    pipe.close_write_end();
    QVERIFY(pipe.writers_gone());
    helper.end();
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(window_switch))
        return stand_for_the_window(qEnvironmentVariable(window_switch));
    QCoreApplication app(argc, argv);
    TestMediaHelper test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_media_helper.moc"
