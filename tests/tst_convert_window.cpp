// The window's MP4 conversion: the summary line's link, progress and stop, the question
// about converting automatically and its setting, and rows marked by the whole-lesson check.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/app_settings.h"
#include "app/main_korvane.h"
#include "app/texts.h"
#include "download/console.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"
#include "fakesite/scripted_dialogs.h"
#include "media_tools.h"
#include "ui/progress_delegate.h"
#include "window_fixture.h"

namespace {

const QString question = QStringLiteral("以后下载完自动转换为通用 MP4 格式吗？");

// A file that cannot be opened yields a marker text, so it is not mistaken for an empty file in a
// comparison.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The media helper programs this process has started that still convert a lesson into an
// MP4 under folder (not the one waiting for the next lesson, nor a check that may still be
// exiting, slowly under the sanitizers).
QList<pid_t> media_programs(const QString &folder)
{
    const QString under = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number) continue;
        const QByteArray stat = read_file("/proc/" + entry + "/stat");
        // pid (comm) state ppid ...
        const int close = stat.lastIndexOf(')');
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        const QList<QByteArray> command = read_file("/proc/" + entry + "/cmdline").split('\0');
        const QString mp4 = QFileInfo("/proc/" + entry + "/fd/4").symLinkTarget();
        if (stat.contains("(korvane-media)") && rest.value(1).toInt() == getpid() &&
            rest.value(0) != "Z" && command.value(1) == "work" && mp4.startsWith(under))
            found << pid;
    }
    return found;
}

// Saved lessons have the ending .mp4 even when they hold an MPEG transport stream, so the name
// proves nothing and the container has to be probed.
bool is_mp4(const QString &path)
{
    return media_tools::probe(path).format.startsWith(QLatin1String("mov,mp4,"));
}

}  // namespace

class TestConvertWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The variable has to be set before any settings are read. A child process inherits it, so
        // the korvane program started by the command-line test writes to the same scratch folder
        // that AppSettings reads here.
        QVERIFY(config.isValid());
        // The settings go to a scratch folder, never the user's.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QVERIFY(window_reads(site));
        // Captures nothing, so it can stay in place for the whole run.
        set_console_sink([](const QString &) {});
    }

    void init()
    {
        QFile::remove(config.filePath(QStringLiteral("korvane/korvane.conf")));
        root.reset(new QTemporaryDir);
        QVERIFY(root->isValid());
        w = scripted_window(dialogs, root->path());
        site.reset_counters();
    }

    void summary_link_converts_the_batch();
    void close_during_conversion();
    void media_program_fails_data();
    void media_program_fails();
    void link_covers_every_lesson_of_the_batch_on_disk_data();
    void link_covers_every_lesson_of_the_batch_on_disk();
    void stop_during_conversion_of_three();
    void setting_from_the_command_line_data();
    void setting_from_the_command_line();

private:
    // Serves a stream folder as lesson id's page; wrong_tail: its last three segments bring
    // the first one's bytes. Returns the lesson page path.
    QString serve(const QString &id, const QString &dir, bool wrong_tail = false);
    QString file_of(const QString &id) const
    {
        return root->filePath(QStringLiteral("三年级/三年级-第一周-数学-微课-%1.mp4").arg(id));
    }
    void add(const QString &id, const QString &page) { add_lesson(*w, "微课-" + id, page); }
    // Sends the label's signal with the link's target, as a mouse click on the link would.
    void follow_link() { emit w->label->linkActivated(convert_link); }

    QTemporaryDir config;
    FakeSite site;
    std::unique_ptr<QTemporaryDir> root;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

// Copies all files of the folder to the site, playlist included, under /hls/<id>/. The folder must
// hold an index.m3u8, since the lesson page points to it.
QString TestConvertWindow::serve(const QString &id, const QString &dir, bool wrong_tail)
{
    const QDir folder(dir);
    QStringList segments = folder.entryList({"*.ts"}, QDir::Files);
    // Shorter names first puts numbered files in numeric order: seg2.ts comes before seg10.ts,
    // which plain text order would reverse.
    std::sort(segments.begin(), segments.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const QString &name : folder.entryList(QDir::Files)) {
        QByteArray bytes = read_file(folder.filePath(name));
        // With five segments, indexes 2, 3 and 4 are replaced. For the playlist and other files
        // indexOf() gives -1, which stays below that bound as long as there are at least three
        // segments.
        if (wrong_tail && segments.indexOf(name) >= segments.size() - 3) {
            const QByteArray first = read_file(folder.filePath(segments.first()));
            // The replacement keeps the original length: a first segment of 100 bytes standing in
            // for 250 is repeated 250 / 100 + 1 = 3 times and cut to 250. The first segment must
            // not be empty, as its size is the divisor.
            bytes = first.repeated(bytes.size() / first.size() + 1).left(bytes.size());
        }
        site.set_file("/hls/" + id + "/" + name, bytes, "application/octet-stream");
    }
    const QString page = "/tbkt/weike/" + id + ".html";
    site.set_page(page, pages::lesson_page(site.url("/hls/" + id + "/index.m3u8")));
    return page;
}

void TestConvertWindow::summary_link_converts_the_batch()
{
    const QString hls = QStringLiteral(KORVANE_HLS_FIXTURES);
    add("plain", serve("plain", hls + "/clear"));
    add("aes", serve("aes", hls + "/aes"));
    add("ranges", serve("ranges", hls + "/range"));
    add("fmp4", serve("fmp4", hls + "/fmp4"));
    add("short", serve("short", hls + "/clear", true));
    w->btn_down->click();

    const QString summary = w->label->text();
    QVERIFY2(whole_status(*w).startsWith(QStringLiteral(
                 "下载结束：已下载 5 个（其中 1 个可能不完整），跳过 0 个，失败 0 个。")),
             qPrintable(whole_status(*w)));
    QVERIFY2(summary.endsWith(
                 QStringLiteral("<a href=\"%1\">%2</a>").arg(convert_link, convert_link_text)),
             qPrintable(summary));
    // The short lesson is saved and recorded, and its row says what the check found.
    const QString problem =
        QStringLiteral("视频的时间有 6 处跳变，播放列表中没有标明，文件内容可能有误");
    QCOMPARE(w->tableWidget->item(4, 4)->toolTip(), problem);
    QCOMPARE(w->tableWidget->item(0, 4)->toolTip(), QStringLiteral("已下载"));
    const QColor marked = w->tableWidget->item(4, 1)->foreground().color();
    QVERIFY(marked != w->tableWidget->item(0, 1)->foreground().color());
    QVERIFY(marked != QColor(200, 0, 0));
    const QByteArray record = read_file(root->filePath("ydown.txt"));
    QVERIFY(record.contains("short"));
    const QByteArray fmp4 = read_file(file_of("fmp4"));
    for (const QString id : {"plain", "aes", "ranges", "short"})
        QCOMPARE(media_tools::probe(file_of(id)).format, QStringLiteral("mpegts"));

    // Cut short after the check: too little is left for an MP4.
    QVERIFY(QFile::resize(file_of("short"), 4000));
    const QByteArray short_lesson = read_file(file_of("short"));
    follow_link();
    for (const QString id : {"plain", "aes", "ranges"})
        QVERIFY2(is_mp4(file_of(id)), qPrintable(id));
    QVERIFY(read_file(file_of("fmp4")) == fmp4);
    // It stays as it was, and the line says so.
    QVERIFY(read_file(file_of("short")) == short_lesson);
    QCOMPARE(read_file(root->filePath("ydown.txt")), record);
    QCOMPARE(w->label->text(),
             QStringLiteral("转换结束：已转换 3 个为通用 MP4 格式。1 个无法转换。"));
    QCOMPARE(w->btn_down->text(), QStringLiteral("开始下载"));
    QCOMPARE(w->tableWidget->item(0, 4)->data(progress_roles::segments_total).toInt(), 0);
    // Asked once, No by default, and the answer kept.
    QCOMPARE(dialogs.texts("yes_no"), QStringList{question});
    QVERIFY(AppSettings().auto_mp4_chosen());
    QVERIFY(!AppSettings().auto_mp4());

    // Converted lessons are off the list: one moved away since is not looked for again.
    QVERIFY(QFile::remove(file_of("plain")));
    follow_link();
    QCOMPARE(dialogs.texts("yes_no"), QStringList{question});
    QCOMPARE(w->label->text(),
             QStringLiteral("转换结束：已转换 0 个为通用 MP4 格式。1 个无法转换。"));

    // The answer stands: a later batch's conversion does not ask again.
    add("later", serve("later", hls + "/clear"));
    w->btn_down->click();
    follow_link();
    QVERIFY(is_mp4(file_of("later")));
    QCOMPARE(dialogs.texts("yes_no"), QStringList{question});
}

// Closing the window while a lesson is converted ends the conversion and its program at
// once; the lesson stays as it was.
void TestConvertWindow::close_during_conversion()
{
    const QString media = QStringLiteral(KORVANE_DEMO_MEDIA) + "/t1";
    add("one", serve("one", media));
    w->btn_down->click();
    const QByteArray before = read_file(file_of("one"));
    bool closed = false;
    int programs = 0;
    connect(w->tableWidget->model(), &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &from, const QModelIndex &) {
                if (closed || from.column() != 4 ||
                    from.data(progress_roles::segments_total).toInt() == 0)
                    return;
                closed = true;
                programs = media_programs(root->path()).size();
                dialogs.yes_no_answers = {true};
                w->close();
            });
    follow_link();
    QVERIFY(closed);
    QCOMPARE(programs, 1);
    QVERIFY(!w->isVisible());
    QCOMPARE(w->label->text(), QStringLiteral("转换已停止：已转换 0 个，其余文件保持原样。"));
    QVERIFY(read_file(file_of("one")) == before);
    QCOMPARE(QDir(root->filePath("三年级")).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(file_of("one")).fileName()});
    QCOMPARE(media_programs(root->path()), QList<pid_t>());
}

void TestConvertWindow::media_program_fails_data()
{
    QTest::addColumn<QByteArray>("fault");  // the program's test switch
    QTest::addColumn<bool>("kill");         // the test kills it, as it stands still
    QTest::newRow("killed mid-conversion") << QByteArray("hang") << true;
    QTest::newRow("crashes") << QByteArray("crash") << false;
    QTest::newRow("stalls past its deadline") << QByteArray("hang") << false;
}

// The program that converts a lesson dies or stalls: that lesson stays as it was with a
// reason in its row, and the next one is converted.
void TestConvertWindow::media_program_fails()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, kill);
    const QString media = QStringLiteral(KORVANE_DEMO_MEDIA) + "/t1";
    for (const QString id : {"one", "two"}) add(id, serve(id, media));
    w->btn_down->click();
    const QByteArray before = read_file(file_of("one"));

    bool seen = false;
    int killed = 0;
    // The program stands still in its conversion once it has begun: it is killed there.
    QTimer killer;
    connect(&killer, &QTimer::timeout, this, [&] {
        for (const pid_t pid : media_programs(root->path())) killed += ::kill(pid, SIGKILL) == 0;
        if (killed > 0) killer.stop();
    });
    connect(w->tableWidget->model(), &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &from, const QModelIndex &) {
                if (seen || from.row() != 0 || from.column() != 4 ||
                    from.data(progress_roles::segments_total).toInt() == 0)
                    return;
                seen = true;
                // Only the first lesson's program was started with the switch.
                qunsetenv("KORVANE_MEDIA_TEST_FAULT");
                if (kill) killer.start(5);
            });
    qputenv("KORVANE_MEDIA_TEST_FAULT", fault);
    follow_link();
    qunsetenv("KORVANE_MEDIA_TEST_FAULT");
    QVERIFY(seen);
    if (kill) QCOMPARE(killed, 1);
    QCOMPARE(w->label->text(),
             QStringLiteral("转换结束：已转换 1 个为通用 MP4 格式。1 个无法转换。"));
    QVERIFY(read_file(file_of("one")) == before);
    QCOMPARE(w->tableWidget->item(0, 4)->toolTip(),
             QStringLiteral("无法转换为 MP4，文件保持原样：检查文件时出错"));
    QVERIFY(is_mp4(file_of("two")));
    QStringList names;
    for (const QString id : {"one", "two"}) names << QFileInfo(file_of(id)).fileName();
    QCOMPARE(QDir(root->filePath("三年级")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             names);
    // The second lesson's program exits on its own once its MP4 is in place.
    QTRY_COMPARE_WITH_TIMEOUT(media_programs(root->path()), QList<pid_t>(), 5000);
}

void TestConvertWindow::link_covers_every_lesson_of_the_batch_on_disk_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("lessons skipped as downloaded before, one of them since removed") << false;
    QTest::newRow("a batch stopped in its third lesson") << true;
}

void TestConvertWindow::link_covers_every_lesson_of_the_batch_on_disk()
{
    QFETCH(bool, stopped);
    const QString clear = QStringLiteral(KORVANE_HLS_FIXTURES) + "/clear";
    const QString a = serve("A", clear);
    const QString b = serve("B", clear);
    const QString c = serve("C", clear);
    QString summary;
    if (!stopped) {
        add("A", a);
        add("B", b);
        w->btn_down->click();
        QVERIFY(QFile::remove(file_of("B")));
        add("C", c);
        dialogs.four_answers = {Dialogs::Answer::yes_to_all};
        w->btn_down->click();
        summary = QStringLiteral("下载结束：已下载 1 个，跳过 2 个，失败 0 个。");
    } else {
        add("A", a);
        add("B", b);
        add("C", c);
        // The stop comes while the third lesson's last segment is on its way.
        Reply late;
        late.body = read_file(clear + "/seg14.ts");
        late.content_type = "video/mp2t";
        late.delay_ms = 5000;
        site.set("/hls/C/seg14.ts", late);
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, this, [&] {
            if (site.hits("/hls/C/seg14.ts") == 0) return;
            stopper.stop();
            dialogs.yes_no_answers = {true};
            w->btn_down->click();
        });
        stopper.start(10);
        w->btn_down->click();
        summary = QStringLiteral("下载已停止：已下载 2 个，跳过 0 个，失败 0 个，未下载 1 个。");
    }
    const QString text = w->label->text();
    QVERIFY2(whole_status(*w).startsWith(summary), qPrintable(whole_status(*w)));
    QVERIFY2(
        text.endsWith(QStringLiteral("<a href=\"%1\">%2</a>").arg(convert_link, convert_link_text)),
        qPrintable(text));

    follow_link();
    QCOMPARE(w->label->text(), QStringLiteral("转换结束：已转换 2 个为通用 MP4 格式。"));
    for (const QString id : {"A", stopped ? "B" : "C"})
        QVERIFY2(is_mp4(file_of(id)), qPrintable(id));
    QVERIFY(!QFile::exists(file_of(stopped ? "C" : "B")));
}

void TestConvertWindow::stop_during_conversion_of_three()
{
    const QString media = QStringLiteral(KORVANE_DEMO_MEDIA) + "/t1";
    for (const QString id : {"one", "two", "three"}) add(id, serve(id, media));
    w->btn_down->click();
    QMap<QString, QByteArray> before;
    for (const QString id : {"one", "two", "three"}) before[id] = read_file(file_of(id));

    // The stop is asked for as soon as the second lesson's conversion shows progress.
    bool asked = false;
    connect(w->tableWidget->model(), &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &from, const QModelIndex &) {
                if (asked || from.row() != 1 || from.column() != 4 ||
                    from.data(progress_roles::segments_total).toInt() == 0)
                    return;
                asked = true;
                dialogs.yes_no_answers = {true};
                w->btn_down->click();
            });
    follow_link();
    QVERIFY(asked);
    QCOMPARE(dialogs.texts("yes_no"), QStringList{QStringLiteral("要停止转换吗？")});
    QCOMPARE(w->label->text(), QStringLiteral("转换已停止：已转换 1 个，其余文件保持原样。"));
    QVERIFY(is_mp4(file_of("one")));
    QCOMPARE(media_tools::video_hashes(file_of("one")),
             media_tools::video_hashes(media + "/index.m3u8"));
    QVERIFY(read_file(file_of("two")) == before["two"]);
    QVERIFY(read_file(file_of("three")) == before["three"]);
    // No temporary left beside them.
    QStringList names;
    for (const QString id : {"one", "three", "two"}) names << QFileInfo(file_of(id)).fileName();
    QCOMPARE(QDir(root->filePath("三年级")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             names);
}

void TestConvertWindow::setting_from_the_command_line_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("converted");
    QTest::newRow("off") << "off" << false;
    QTest::newRow("on") << "on" << true;
}

void TestConvertWindow::setting_from_the_command_line()
{
    QFETCH(QString, value);
    QFETCH(bool, converted);

    QProcess korvane;
    korvane.start(QCoreApplication::applicationDirPath() + "/../korvane", {"--mp4", value});
    QVERIFY(korvane.waitForFinished(10000));
    QCOMPARE(korvane.exitCode(), 0);
    QVERIFY(AppSettings().auto_mp4_chosen());
    QCOMPARE(AppSettings().auto_mp4(), converted);

    const QString hls = QStringLiteral(KORVANE_HLS_FIXTURES);
    add("auto", serve("auto", hls + "/clear"));
    w->btn_down->click();
    const QByteArray joined =
        read_file(hls + "/clear/seg10.ts") + read_file(hls + "/clear/seg11.ts") +
        read_file(hls + "/clear/seg12.ts") + read_file(hls + "/clear/seg13.ts") +
        read_file(hls + "/clear/seg14.ts");
    if (!converted) {
        QVERIFY(read_file(file_of("auto")) == joined);
        return;
    }
    QVERIFY(is_mp4(file_of("auto")));
    // While it is on, the link asks again, so that it can be turned off.
    QVERIFY(w->label->text().endsWith(QStringLiteral("%1</a>").arg(convert_link_text)));
    follow_link();
    QCOMPARE(dialogs.texts("yes_no"), QStringList{question});
    QVERIFY(!AppSettings().auto_mp4());
}

QTEST_MAIN(TestConvertWindow)
#include "tst_convert_window.moc"
