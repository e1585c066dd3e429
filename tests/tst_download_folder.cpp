// A download folder that cannot take the batch is told once: before the work when the batch
// starts, or when it fails between or during lessons (read-only, gone), and the summary
// claims only what was saved.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/texts.h"
#include "download/console.h"
#include "fakesite/stream_fixture.h"
#include "tree_fixture.h"
#include "window_fixture.h"

using namespace tree_fixture;

namespace {

// Root may mount small or read-only disks in a mount namespace of this process alone, so
// nothing of them outlives the test.
bool private_mounts = false;

const QString read_only_disk = QStringLiteral("磁盘是只读的，无法写入");
const QString no_permission = QStringLiteral("没有写入权限");

// Set in the child that runs one row as a user who is not root: the prepared disk's folder.
const char *const reserve_disk_variable = "KORVANE_RESERVE_DISK";
constexpr uid_t user_id = 65534;  // nobody

constexpr mode_t read_only_mode = S_IRUSR | S_IXUSR | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

}  // namespace

class TestDownloadFolder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(window_reads(site));
        for (const QString id : {"F1", "F2", "F3"}) lessons << serve_lesson(site, id, 2);
    }

    void init()
    {
        parent.reset(new QTemporaryDir);
        QVERIFY(parent->isValid());
        lines.clear();
        set_console_sink([this](const QString &l) { lines << l; });
        w = scripted_window(dialogs, QString());
        site.reset_counters();
        for (const ServedLesson &l : lessons)
            site.set_page(l.page_path, pages::lesson_page(site.url(l.playlist)));
    }

    void cleanup()
    {
        w.reset();
        set_console_sink({});
        for (const QString &m : mounted) umount2(QFile::encodeName(m).constData(), MNT_DETACH);
        mounted.clear();
        for (const QString &p : chmodded) chmod(QFile::encodeName(p).constData(), 0700);
        chmodded.clear();
    }

    void before_the_work_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");  // as root with its own mounts; else by permissions
        QTest::newRow("read-only") << "read-only" << read_only_disk;
        QTest::newRow("missing, under a file")
            << "under a file" << QStringLiteral("是一个文件，不是文件夹");
        QTest::newRow("missing, under a read-only folder")
            << "under read-only" << QStringLiteral("无法创建文件夹：") + read_only_disk;
        QTest::newRow("a disk with less than 100 MB free")
            << "full" << QStringLiteral("磁盘空间不足：只剩 1 MB，至少需要 100 MB");
        // What is left is root's reserve: a user cannot write it.
        QTest::newRow("a disk full but for root's reserve, as a user")
            << "reserve" << QStringLiteral("磁盘空间不足：只剩 1 MB，至少需要 100 MB");
    }

    // One box naming the folder and the reason; no lesson is begun, nothing is written.
    void before_the_work()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        QString root = parent->filePath("downloads");
        if (how.contains("read-only") && !private_mounts && geteuid() == 0)
            QSKIP("permissions do not stop root, and there is no mount namespace");
        if (how == "read-only") {
            reason = read_only(root, reason);
        } else if (how == "under a file") {
            QVERIFY(write_file(parent->filePath("notes"), "the user's notes"));
            root = parent->filePath("notes/downloads");
        } else if (how == "under read-only") {
            const QString above = parent->filePath("stick");
            reason = QStringLiteral("无法创建文件夹：") + read_only(above, read_only_disk);
            root = above + "/downloads";
        } else if (how == "reserve") {
            root = qEnvironmentVariable(reserve_disk_variable);
            if (root.isEmpty()) {
                run_row_as_user_on_reserve_disk();
                return;
            }
        } else {
            if (!private_mounts) QSKIP("a small disk needs root and a mount namespace");
            QVERIFY(mount_tmpfs(root, 0, "size=1m"));
        }
        const QString watched = how == "reserve" ? root : parent->path();
        const QMap<QString, QByteArray> before = snapshot(watched);
        const QStringList entries_before = entries(watched);
        w->download_path = root;
        add_all();
        w->btn_down->click();

        QCOMPARE(dialogs.shown.size(), 1);
        const QString text = dialogs.shown[0].text;
        QVERIFY2(text.startsWith(QStringLiteral("无法使用下载文件夹：") +
                                 QDir::toNativeSeparators(root) + "\n"),
                 qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QCOMPARE(dialogs.shown[0].parent, static_cast<QObject *>(w->btn_down));
        QCOMPARE(site.hits(lessons[0].page_path), 0);
        QVERIFY(!w->d);
        QCOMPARE(snapshot(watched), before);
        QCOMPARE(entries(watched), entries_before);
        QCOMPARE(w->btn_down->text(), QStringLiteral("开始下载"));
    }

    void during_the_batch_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the disk becomes read-only") << "read-only";
        QTest::newRow("the folder goes (a stick pulled out)") << "gone";
    }

    // The folder fails while the second lesson's page is on its way: one box, the batch stops,
    // the third lesson is marked as not reached, and the line claims the first lesson only.
    void during_the_batch()
    {
        QFETCH(QString, how);
        const QString root = parent->filePath("downloads");
        QVERIFY(QDir().mkpath(root));
        if (how == "read-only" && private_mounts) QVERIFY(mount_tmpfs(root, 0, "size=200m"));
        if (how == "read-only" && !private_mounts && geteuid() == 0)
            QSKIP("a read-only disk needs a mount namespace when permissions do not stop root");
        w->download_path = root;
        add_all();
        Reply slow;
        slow.body = pages::lesson_page(site.url(lessons[1].playlist));
        slow.delay_ms = 1000;
        site.set(lessons[1].page_path, slow);
        QString reason;
        QTimer breaker;
        connect(&breaker, &QTimer::timeout, this, [&] {
            // The page may be asked for ahead, while the first lesson is still being saved.
            if (site.hits(lessons[1].page_path) == 0 ||
                !w->label->text().startsWith(QStringLiteral("正在下载 2/")))
                return;
            breaker.stop();
            if (how == "gone") {
                QVERIFY(QDir().rename(root, parent->filePath("elsewhere")));
                reason = QStringLiteral("文件夹已不存在");
            } else if (private_mounts) {
                QVERIFY(mount(nullptr, QFile::encodeName(root).constData(), nullptr,
                              MS_REMOUNT | MS_RDONLY, nullptr) == 0);
                reason = read_only_disk;
            } else {
                for (const QString &p : {root + "/三年级", root + "/cache", root})
                    chmod_read_only(p);
                reason = no_permission;
            }
        });
        breaker.start(5);
        w->btn_down->click();
        QVERIFY(!reason.isEmpty());

        QCOMPARE(dialogs.shown.size(), 1);
        // Nobody may be there, and the batch has stopped: the box counts down to its closing.
        QVERIFY(dialogs.shown[0].unattended && dialogs.shown[0].closes);
        const QString text = dialogs.shown[0].text;
        QVERIFY2(text.startsWith(QStringLiteral("下载文件夹无法再写入：") +
                                 QDir::toNativeSeparators(root) + "\n"),
                 qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QCOMPARE(site.hits(lessons[2].page_path), 0);
        QCOMPARE(w->tableWidget->item(2, 4)->toolTip(), QStringLiteral("未下载（下载已停止）"));
        QVERIFY(w->tableWidget->item(1, 4)->toolTip().startsWith(QStringLiteral("下载失败：")));
        const QString line = w->label->text();
        const QString grade = root + QStringLiteral("/三年级");
        QVERIFY2(line.contains(QStringLiteral("<a href=\"%1\">")
                                   .arg(QUrl::fromLocalFile(grade).toString(QUrl::FullyEncoded))),
                 qPrintable(line));
        // The failed lesson can be run again once the folder is back, as after a finished batch.
        QCOMPARE(whole_status(*w),
                 QStringLiteral("下载已停止：已下载 1 个，跳过 0 个，失败 1 个，未下载 1 个。"
                                "文件在 %1 · 重试失败的课程")
                     .arg(MainKorvane::display_path(grade)));
        QVERIFY(line.contains(QStringLiteral("<a href=\"%1\">").arg(retry_link)));
        const QString where = how == "gone" ? parent->filePath("elsewhere") : root;
        QCOMPARE(entries(where + QStringLiteral("/三年级")),
                 QStringList({QStringLiteral("三年级-第一周-数学-微课-F1.mp4")}));
        // The folder that went is not made again at its old place.
        if (how == "gone") QVERIFY(!QFileInfo::exists(root));
    }

    // Nothing saved: the line names no folder.
    void no_folder_named_when_nothing_was_saved()
    {
        const QString root = parent->filePath("downloads");
        w->download_path = root;
        for (const ServedLesson &l : lessons) site.set_page(l.page_path, "<html>no player</html>");
        add_all();
        w->btn_down->click();
        QCOMPARE(dialogs.texts("information").size(), 3);
        const QString line = w->label->text();
        QVERIFY2(line.startsWith(QStringLiteral("下载结束：已下载 0 个，跳过 0 个，失败 3 个。")) &&
                     !line.contains(QStringLiteral("文件在")) && !line.contains("file:"),
                 qPrintable(line));
    }

private:
    void add_all()
    {
        for (const ServedLesson &l : lessons) add_lesson(*w, "微课-" + l.id, l.page_path);
    }

    bool mount_tmpfs(const QString &at, unsigned long flags, const char *options)
    {
        QDir().mkpath(at);
        if (mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", flags, options) != 0)
            return false;
        mounted.prepend(at);
        return true;
    }

    // An ext4 disk whose free blocks are root's reserve but for 1.5 MB; the current row runs
    // on it in a child process as a user who is not root.
    void run_row_as_user_on_reserve_disk()
    {
        if (!private_mounts) QSKIP("a disk with root's reserve needs root and a mount namespace");
        const QString base = parent->path();
        QVERIFY(chmod(QFile::encodeName(base).constData(), 0755) == 0);
        const QString image = base + "/disk.img";
        const QString disk = base + "/disk";
        QFile img(image);
        QVERIFY(img.open(QIODevice::WriteOnly) && img.resize(300 * 1024 * 1024));
        img.close();
        QVERIFY(QDir().mkpath(disk));
        QCOMPARE(QProcess::execute("mkfs.ext4", {"-q", "-F", "-m", "50", image}), 0);
        QCOMPARE(QProcess::execute("mount", {"-o", "loop", image, disk}), 0);
        mounted.prepend(disk);
        const auto space = [&disk](bool for_root) {
            struct statvfs fs;
            if (statvfs(QFile::encodeName(disk).constData(), &fs) != 0) return qint64(-1);
            return qint64(for_root ? fs.f_bfree : fs.f_bavail) * qint64(fs.f_frsize);
        };
        const int fd = ::open(QFile::encodeName(disk + "/filler").constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const int error = posix_fallocate(fd, 0, space(false) - 1536 * 1024);
        ::close(fd);
        QCOMPARE(error, 0);
        QVERIFY2(space(false) >= 1024 * 1024 && space(false) < 2 * 1024 * 1024,
                 qPrintable(QString::number(space(false))));
        QVERIFY(space(true) > 100 * 1024 * 1024);
        const QString root = disk + "/downloads";
        const QString home = base + "/home";
        for (const QString &folder : {root, home, home + "/run"}) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(chown(QFile::encodeName(folder).constData(), user_id, user_id) == 0);
        }
        QVERIFY(chmod(QFile::encodeName(home + "/run").constData(), 0700) == 0);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(reserve_disk_variable, root);
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        // The sanitizers' suppressions may lie where this user cannot read them (a checkout
        // in a folder only root may enter): the child reads a copy in its home.
        const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
        const QRegularExpressionMatch named = suppressions.match(env.value("LSAN_OPTIONS"));
        if (named.hasMatch()) {
            const QString copy = home + "/lsan.supp";
            QVERIFY(QFile::copy(named.captured(1), copy));
            QString options = env.value("LSAN_OPTIONS");
            options.replace(named.capturedStart(1), named.capturedLength(1), copy);
            env.insert("LSAN_OPTIONS", options);
        }
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QString row = QStringLiteral("before_the_work:") + QTest::currentDataTag();
        child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                QCoreApplication::applicationFilePath(), row});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out.constData());
        QVERIFY2(out.contains("PASS   : TestDownloadFolder::before_the_work("), out.constData());
    }

    void chmod_read_only(const QString &path)
    {
        QVERIFY(chmod(QFile::encodeName(path).constData(), read_only_mode) == 0);
        chmodded << path;
    }

    // Makes path a read-only folder; returns the reason the program should give.
    QString read_only(const QString &path, const QString &as_a_disk)
    {
        if (private_mounts) {
            if (!mount_tmpfs(path, MS_RDONLY, "size=1m")) return QStringLiteral("<no mount>");
            return as_a_disk;
        }
        QDir().mkpath(path);
        chmod_read_only(path);
        return no_permission;
    }

    FakeSite site;
    QVector<ServedLesson> lessons;
    std::unique_ptr<QTemporaryDir> parent;
    QStringList mounted;
    QStringList chmodded;
    QStringList lines;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

int main(int argc, char **argv)
{
    // Before any thread exists: a thread keeps the namespace it was started in.
    private_mounts = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                     mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDownloadFolder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_download_folder.moc"
