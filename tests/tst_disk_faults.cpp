#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "app/main_korvane.h"
#include "base/failure.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "file_size_limit.h"
#include "net/limits.h"
#include "tree_fixture.h"

using namespace tree_fixture;

namespace {

const QString grade = QStringLiteral("三年级");
const QString box = QStringLiteral("抱歉没找到下载链接。");
const QByteArray seed_record = "old-lesson-X17\n";

QString file_name(const QString &id) { return grade + QStringLiteral("-第一周-数学-微课-") + id; }

bool running_as_root() { return geteuid() == 0; }

const char *const limit_variable = "KORVANE_TEST_FILE_LIMIT";

}  // namespace

class TestDiskFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A disk that stays full is waited on only briefly here; then the lesson fails.
        net::Limits l = net::limits();
        l.disk_check_ms = 20;
        l.disk_give_up_ms = 200;
        net::set_limits(l);
        QVERIFY(site.start());
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        small = serve_lesson(site, "SMALL", 3, 1000);
    }

    void init()
    {
        parent.reset(new QTemporaryDir);
        QVERIFY(parent->isValid());
        root = parent->path() + QStringLiteral("/downloads");
        QVERIFY(write_file(root + "/ydown.txt", seed_record));
        lines.clear();
        set_console_sink([this](const QString &l) { lines << l; });
        site.reset_counters();
        dialogs = ScriptedDialogs();
        w = std::make_unique<MainKorvane>();
        w->set_dialogs(&dialogs);
        w->download_path = root;
        w->grade_name = grade;
        w->week_name = QStringLiteral("第一周");
        w->subject_name = QStringLiteral("数学");
    }

    void cleanup()
    {
        // Leave the tree removable whatever a row did to it.
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(root + "/" + grade,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        w.reset();
        set_console_sink({});
    }

    // The lesson cannot land in its folders: one box, nothing of the user's touched.
    void unwritable_tree_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a file where the grade folder should be") << "file";
        QTest::newRow("a file where the cache folder should be") << "cache file";
        QTest::newRow("read-only grade folder with an older copy") << "read-only grade";
    }

    void unwritable_tree()
    {
        QFETCH(QString, how);
        const QString folder = root + "/" + grade;
        if (how == "file") {
            QVERIFY(write_file(folder, "the user's own notes, not a folder"));
        } else if (how == "cache file") {
            QVERIFY(write_file(root + "/cache", "the user's own notes, not a folder"));
        } else {
            if (running_as_root())
                QSKIP("permissions do not stop root; the file row covers this case");
            QVERIFY(write_file(folder + "/" + file_name("SMALL") + ".mp4", "older copy"));
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        const QMap<QString, QByteArray> before = snapshot(root, "cache");
        run_batch({"SMALL"});
        QCOMPARE(dialogs.texts("information"), QStringList({box}));
        QCOMPARE(snapshot(root, "cache"), before);
        QCOMPARE(entries(parent->path()), QStringList({"downloads"}));
    }

    // The record cannot take the new line: the lesson reports the failure, and the
    // record keeps every old line and gains no half of a new one. A record known to be
    // unwritable stops the lesson before its first segment.
    void unwritable_record_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("joined");  // whether the join still ran (it comes first)
        QTest::newRow("read-only record") << "read-only" << false;
        QTest::newRow("record at the file size limit") << "size limit" << true;
        QTest::newRow("a folder named ydown.txt") << "folder" << false;
    }

    void unwritable_record()
    {
        QFETCH(QString, how);
        QFETCH(bool, joined);
        const QString record = root + "/ydown.txt";
        QByteArray old = seed_record;
        std::unique_ptr<FileSizeLimit> limit;
        if (how == "read-only") {
            if (running_as_root())
                QSKIP("permissions do not stop root; the size-limit row covers this case");
            QVERIFY(QFile::setPermissions(record, QFile::ReadOwner));
        } else if (how == "size limit") {
            // Larger than the lesson, so only the record's append runs into the limit.
            old = QByteArray(16 * 1024, 'x') + "\nold-lesson-X17\n";
            QVERIFY(write_file(record, old));
            limit = std::make_unique<FileSizeLimit>(old.size());
            QVERIFY(limit->ok);
        } else {
            QVERIFY(QFile::remove(record));
            QVERIFY(QDir().mkpath(record + "/inside"));
        }
        run_batch({"SMALL"});
        limit.reset();

        QCOMPARE(dialogs.texts("information"), QStringList({box}));
        if (how == "folder") {
            QCOMPARE(entries(record), QStringList({"inside"}));
            QCOMPARE(site.hits(small.playlist), 0);
        } else {
            QCOMPARE(read_file(record), old);
        }
        const QString output = root + "/" + grade + "/" + file_name("SMALL") + ".mp4";
        // A file under the final name is only ever the whole lesson.
        QCOMPARE(QFile::exists(output), joined);
        if (joined)
            QCOMPARE(read_file(output), small.joined);
        else
            QCOMPARE(site.hits(small.segments[0]), 0);
        QCOMPARE(misplaced(root, {"", "cache", grade, "ydown.txt"}), QStringList());
        QCOMPARE(entries(parent->path()), QStringList({"downloads"}));
    }

    // A lesson grows past the file size limit (a FAT32 stick, a limit an administrator set):
    // it fails at once with that reason, the program lives, the next, smaller lesson is saved.
    // Run in a child process that starts under the limit with the signal's default action.
    void file_too_big_data()
    {
        QTest::addColumn<int>("segment_bytes");
        QTest::addColumn<bool>("older_copy");
        // Each segment fits under the limit, the three of them joined do not.
        QTest::newRow("during the join") << 20 * 1024 << false;
        QTest::newRow("during the join, an older copy of the lesson kept") << 20 * 1024 << true;
        // One segment alone is larger than the limit.
        QTest::newRow("while a segment is cached") << 60 * 1024 << false;
    }

    void file_too_big()
    {
        QFETCH(int, segment_bytes);
        QFETCH(bool, older_copy);
        if (!qEnvironmentVariableIsSet(limit_variable)) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(limit_variable, QString::number(48 * 1024));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("file_too_big:") + QTest::currentDataTag()});
            QVERIFY(child.waitForFinished(60000));
            const QString said = QString::fromLocal8Bit(child.readAll());
            QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(said));
            QVERIFY2(child.exitCode() == 0, qPrintable(said));
            return;
        }
        const ServedLesson big = serve_lesson(site, "BIG", 3, segment_bytes);
        const QString dir = root + "/" + grade;
        const QString output = dir + "/" + file_name("BIG") + ".mp4";
        if (older_copy) QVERIFY(write_file(output, "an older copy of BIG"));
        QVERIFY(QDir().mkpath(dir));
        run_batch({"BIG", "SMALL"});

        QCOMPARE(dialogs.texts("information"), QStringList({box}));
        QCOMPARE(dialogs.shown.first().informative,
                 QStringLiteral("课程【微课-BIG】：") + failure_reason(FailureKind::file_too_big));
        QStringList expected_files = {file_name("SMALL") + ".mp4"};
        if (older_copy) expected_files.prepend(file_name("BIG") + ".mp4");
        // No truncated lesson under its name, no temporary file left beside it.
        QCOMPARE(entries(dir), expected_files);
        if (older_copy) QCOMPARE(read_file(output), QByteArray("an older copy of BIG"));
        QCOMPARE(read_file(dir + "/" + file_name("SMALL") + ".mp4"), small.joined);
        QCOMPARE(read_file(root + "/ydown.txt"),
                 seed_record + (file_name("SMALL") + "SMALL\n").toUtf8());
        QVERIFY(site.hits(big.segments[0]) > 0);
        QCOMPARE(entries(parent->path()), QStringList({"downloads"}));
    }

private:
    void run_batch(const QStringList &ids)
    {
        for (const QString &id : ids) w->down_subject("微课-" + id, "/tbkt/weike/" + id + ".html");
        w->btn_down->click();
        QVERIFY(w->btn_down->isEnabled());
    }

    FakeSite site;
    ServedLesson small;
    std::unique_ptr<QTemporaryDir> parent;
    QString root;
    QStringList lines;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

int main(int argc, char **argv)
{
    // The child of file_too_big: every file it writes is capped, and the signal a write past
    // the cap raises has its default action (the parent may have ignored it), as in a
    // program started under a limit.
    if (const QByteArray cap = qgetenv(limit_variable); !cap.isEmpty()) {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(cap.toLongLong());
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDiskFaults test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_disk_faults.moc"
