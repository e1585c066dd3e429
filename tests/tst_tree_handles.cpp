// The download tree's guarantees at the level of its handles, on every system: links never
// followed, exclusive creation, the output replaced whole or not at all, a temporary swapped
// under the join refused, the folder lock, and the positional file calls under them.
#include <fcntl.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/errno_win.h"
#endif

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/download_error.h"
#include "link_fixture.h"
#include "platform/file_io.h"
#include "tree/file_handle.h"
#include "tree/folder_check.h"
#include "tree/names.h"
#include "tree/output_file.h"
#include "tree/safe_dir.h"
#include "tree_fixture.h"

using namespace link_fixture;
using namespace tree_fixture;

namespace {

QString refusal_of(const std::function<void()> &step)
{
    try {
        step();
    } catch (const DownloadError &e) {
        return e.reason();
    }
    return QString();
}

QStringList temporaries_in(const QString &folder)
{
    QStringList out;
    for (const QString &entry : entries(folder))
        if (is_temporary_name(entry)) out << entry;
    return out;
}

}  // namespace

class TestTreeHandles : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        parent = std::make_unique<QTemporaryDir>();
        QVERIFY(parent->isValid());
        root = parent->path() + QStringLiteral("/下载");
        outside = parent->path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(root));
        QVERIFY(write_file(outside + "/photo.jpg", "a photo"));
        QVERIFY(QDir().mkpath(outside + "/empty"));
    }

    void links_are_never_followed_data()
    {
        QTest::addColumn<LinkKind>("kind");
        QTest::addColumn<QString>("op");
        const QList<QPair<const char *, LinkKind>> kinds = {
            {"file link", LinkKind::to_file},
            {"folder link", LinkKind::to_folder},
            {"dangling link", LinkKind::dangling},
#ifdef _WIN32
            {"junction", LinkKind::junction},
#endif
        };
        for (const auto &kind : kinds)
            for (const char *op :
                 {"kind", "open_folder", "open_file", "append", "create_file", "output_file",
                  "remove_files", "remove_empty_folder", "root_hazard"})
                QTest::addRow("%s, %s", kind.first, op) << kind.second << QString::fromLatin1(op);
    }

    void links_are_never_followed()
    {
        QFETCH(LinkKind, kind);
        QFETCH(QString, op);
        const QString target = kind == LinkKind::to_file    ? outside + "/photo.jpg"
                               : kind == LinkKind::dangling ? outside + "/not there"
                                                            : outside + "/empty";
        // The names the tree writes itself, so the clearing would take them.
        const QString name = op == "root_hazard" ? QStringLiteral("cache") : init_file_name(1);
        if (!make_link(kind, target, root + "/" + name))
            QSKIP("this system cannot make such a link");
        const QMap<QString, QByteArray> before = snapshot(outside);
        const QStringList folders_before = QDir(outside).entryList(QDir::AllDirs);
        const SafeDir dir = SafeDir::open_root(root);

        QString refusal;
        if (op == "kind") {
            QCOMPARE(dir.kind(name), SafeDir::Kind::link);
            QCOMPARE(dir.file_size(name), qint64(-1));
        } else if (op == "open_folder") {
            refusal = refusal_of([&] { dir.open_folder(name); });
        } else if (op == "open_file") {
            refusal = refusal_of([&] { ::close(dir.open_file(name, O_RDWR, true)); });
        } else if (op == "append") {
            refusal = refusal_of([&] { dir.append(name, "a line\n"); });
        } else if (op == "create_file") {
            refusal = refusal_of([&] { dir.create_file(name); });
        } else if (op == "output_file") {
            refusal = refusal_of([&] { OutputFile out(dir, name); });
        } else if (op == "remove_files") {
            dir.remove_files([](const QString &) { return true; });
        } else if (op == "remove_empty_folder") {
            QVERIFY(!dir.remove_empty_folder(name));
        } else if (op == "root_hazard") {
            QVERIFY(root_hazard(root).contains(QStringLiteral("符号链接")));
        }
        if (op == "open_folder" || op == "open_file" || op == "append" || op == "create_file" ||
            op == "output_file")
            QVERIFY2(refusal.contains(QStringLiteral("符号链接")), qPrintable(refusal));
        QCOMPARE(snapshot(outside), before);
        QCOMPARE(QDir(outside).entryList(QDir::AllDirs), folders_before);
        QCOMPARE(entries(root), QStringList{name});
    }

    void names_stay_one_plain_component_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("separator") << "a/b";
        QTest::newRow("parent") << "..";
#ifdef _WIN32
        // What Windows would take for something else than a name in this folder.
        QTest::newRow("back slash") << "a\\b";
        QTest::newRow("stream") << "photo.jpg:hidden";
        QTest::newRow("device") << "CON";
        QTest::newRow("device with extension") << "nul.txt";
        QTest::newRow("trailing dot") << "lesson.";
        QTest::newRow("trailing space") << "lesson ";
#endif
    }

    void names_stay_one_plain_component()
    {
        QFETCH(QString, name);
        QVERIFY(QDir().mkpath(root + "/a"));
        const SafeDir dir = SafeDir::open_root(root);
        QVERIFY(!refusal_of([&] { dir.open_folder(name); }).isEmpty());
#ifdef _WIN32
        // Here every call checks its name: the native call would take any of these.
        QVERIFY(!refusal_of([&] { dir.create_file(name); }).isEmpty());
        QVERIFY(!refusal_of([&] { dir.append(name, "x"); }).isEmpty());
        QVERIFY(!refusal_of([&] { OutputFile out(dir, name); }).isEmpty());
        QCOMPARE(dir.kind(name), SafeDir::Kind::absent);
#endif
        QCOMPARE(entries(root), QStringList{"a"});
        QCOMPARE(entries(root + "/a"), QStringList());
        QCOMPARE(entries(parent->path()), (QStringList{"elsewhere", "下载"}));
    }

    void files_are_created_exclusively()
    {
        const SafeDir dir = SafeDir::open_root(root);
        {
            const FileHandle made = dir.create_file("笔记.txt");
            QVERIFY(made.is_open());
            QCOMPARE(qint64(::write(made.fd(), "mine", 4)), qint64(4));
            // Other programs may read it meanwhile.
            QCOMPARE(read_file(root + "/笔记.txt"), QByteArray("mine"));
        }
        const QString refusal = refusal_of([&] { dir.create_file("笔记.txt"); });
        QVERIFY2(refusal.contains(QStringLiteral("已存在")), qPrintable(refusal));
        QVERIFY(QDir().mkpath(root + "/folder"));
        QVERIFY(refusal_of([&] { dir.create_file("folder"); }).contains(QStringLiteral("文件夹")));
        QCOMPARE(read_file(root + "/笔记.txt"), QByteArray("mine"));
    }

    void lines_are_appended_and_read_back()
    {
        const SafeDir dir = SafeDir::open_root(root);
        dir.append("ydown.txt", "第一课\n");
        dir.append("ydown.txt", "第二课\n");
        dir.check_appendable("ydown.txt");
        dir.check_appendable("absent.txt");
        QCOMPARE(dir.read_all("ydown.txt"), QByteArray("第一课\n第二课\n"));
        QCOMPARE(dir.file_size("ydown.txt"), qint64(QByteArray("第一课\n第二课\n").size()));
        QCOMPARE(dir.kind("ydown.txt"), SafeDir::Kind::file);
        QCOMPARE(dir.kind("absent.txt"), SafeDir::Kind::absent);
        QVERIFY(!QFileInfo::exists(root + "/absent.txt"));
        const SafeDir grade = dir.open_folder("三年级");
        QCOMPARE(dir.kind("三年级"), SafeDir::Kind::folder);
        QCOMPARE(dir.file_size("三年级"), qint64(-1));
        grade.append("log.txt", "x");
        QCOMPARE(read_file(root + "/三年级/log.txt"), QByteArray("x"));
    }

    void listing_removing_and_ages()
    {
        const SafeDir dir = SafeDir::open_root(root);
        const QStringList own = {init_file_name(1), init_file_name(2), cache_file_name(3, "c.ts")};
        for (const QString &name : own) QVERIFY(write_file(root + "/" + name, "segment"));
        QVERIFY(write_file(root + "/用户的.ts", "the user's"));
        QVERIFY(QDir().mkpath(root + "/" + init_file_name(4) + "/inside"));
        QStringList listed, inner;
        dir.each_entry([&](const QString &name) {
            listed << name;
            // A listing inside a listing keeps both whole.
            if (inner.isEmpty()) dir.each_entry([&](const QString &n) { return inner << n, true; });
            return true;
        });
        listed.sort();
        inner.sort();
        QCOMPARE(listed, entries(root));
        QCOMPARE(inner, entries(root));
        QCOMPARE(listed.size(), 5);

        int pumped = 0;
        dir.remove_files(is_cache_file_name, [&] { ++pumped; });
        QCOMPARE(entries(root), (QStringList{init_file_name(4), "用户的.ts"}));
        QVERIFY(!dir.remove_empty_folder(init_file_name(4)));
        QVERIFY(QDir(root + "/" + init_file_name(4)).rmdir("inside"));
        QVERIFY(!dir.remove_empty_folder("用户的.ts"));
        QVERIFY(dir.remove_empty_folder(init_file_name(4)));
        QCOMPARE(entries(root), QStringList{"用户的.ts"});

        QCOMPARE(dir.age_seconds("absent"), qint64(-1));
        QFile aged(root + "/用户的.ts");
        QVERIFY(aged.open(QIODevice::ReadWrite));
        QVERIFY(aged.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
        aged.close();
        const qint64 age = dir.age_seconds("用户的.ts");
        QVERIFY2(age >= 3590 && age <= 3700, qPrintable(QString::number(age)));
    }

    void folder_is_taken_by_one_holder()
    {
        QVERIFY(QDir().mkpath(root + "/cache"));
        SafeDir first = SafeDir::open_root(root + "/cache", false);
        const SafeDir second = SafeDir::open_root(root, false).open_folder("cache");
        QVERIFY(first.try_lock());
        QVERIFY(first.try_lock());
        QVERIFY(!second.try_lock());
        // Files still come and go in a taken folder.
        second.append("korvane-kept", "x");
        second.remove_files([](const QString &) { return true; });
        first = SafeDir();
        QVERIFY(second.try_lock());
    }

    void output_replaces_whole_or_not_at_all_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("committed") << "commit";
        QTest::newRow("abandoned") << "abandon";
        QTest::newRow("temporary swapped") << "swap";
        QTest::newRow("final name made a folder") << "folder";
    }

    void output_replaces_whole_or_not_at_all()
    {
        QFETCH(QString, ending);
        const QString name = output_file_name("第一课");
        QVERIFY(write_file(root + "/" + name, "an older copy"));
        const SafeDir dir = SafeDir::open_root(root);
        QString refusal;
        {
            OutputFile out(dir, name);
            out.write("the new", 7);
            out.write(" lesson", 7);
            QCOMPARE(out.written(), qint64(14));
            const QStringList held = temporaries_in(root);
            QCOMPARE(held.size(), 1);
            QCOMPARE(dir.read_all(held[0]), QByteArray("the new lesson"));
            QCOMPARE(read_file(root + "/" + name), QByteArray("an older copy"));
            if (ending == "swap") {
                QVERIFY(write_file(root + "/planted", "not the lesson"));
                QVERIFY(replace_with(root + "/planted", root + "/" + held[0]));
            } else if (ending == "folder") {
                QVERIFY(QFile::remove(root + "/" + name));
                QVERIFY(QDir().mkpath(root + "/" + name));
            }
            if (ending != "abandon") refusal = refusal_of([&] { out.commit(); });
        }
        if (ending == "commit") {
            QCOMPARE(refusal, QString());
            QCOMPARE(read_file(root + "/" + name), QByteArray("the new lesson"));
            QCOMPARE(entries(root), QStringList{name});
            return;
        }
        if (ending == "swap") QVERIFY2(refusal.contains("被换成了别的文件"), qPrintable(refusal));
        if (ending == "folder") QVERIFY2(refusal.contains("是文件夹"), qPrintable(refusal));
        if (ending == "abandon") QCOMPARE(refusal, QString());
        if (ending != "folder") QCOMPARE(read_file(root + "/" + name), QByteArray("an older copy"));
        if (ending != "swap") QCOMPARE(temporaries_in(root), QStringList());
    }

#ifdef _WIN32
    // The media helper reads the lesson through a copy of its handle, and a read at an
    // offset moves the position the copies share: the join's writes must not follow it.
    void output_written_at_its_own_offsets()
    {
        const SafeDir dir = SafeDir::open_root(root);
        OutputFile out(dir, "lesson.mp4");
        out.write("abc", 3);
        HANDLE copy = nullptr;
        QVERIFY(DuplicateHandle(GetCurrentProcess(), HANDLE(_get_osfhandle(out.handle())),
                                GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
        char first = 0;
        OVERLAPPED at{};
        DWORD got = 0;
        QVERIFY(ReadFile(copy, &first, 1, &got, &at) && got == 1);
        CloseHandle(copy);
        out.write("def", 3);
        out.commit();
        QCOMPARE(read_file(root + "/lesson.mp4"), QByteArray("abcdef"));
    }
#endif

#ifdef _WIN32
    // "D:" is the drive's root, as the download folder is first offered, never the folder
    // the drive's current directory happens to be.
    void bare_drive_is_its_root()
    {
        const QString drive = QDir(root).absolutePath().left(2);
        const QString first = QDir(root).absolutePath().mid(3).section(QLatin1Char('/'), 0, 0);
        QVERIFY(drive.endsWith(QLatin1Char(':')) && !first.isEmpty());
        struct Back {
            const QString folder = QDir::currentPath();
            ~Back() { QDir::setCurrent(folder); }
        } back;
        QVERIFY(QDir::setCurrent(root));
        const SafeDir top = SafeDir::open_root(drive, false);
        QCOMPARE(top.kind(first), SafeDir::Kind::folder);
        QCOMPARE(download_folder_problem(drive, false), QString());
        QVERIFY(free_space(drive) > 0);
    }
#endif

    void stale_temporaries_go_and_held_ones_stay()
    {
        const SafeDir dir = SafeDir::open_root(root);
        const QString stale = temporary_name("old.mp4", "Ab12cD");
        const QStringList users = {".notes.korvane-part-Ab12cD.txt", ".korvane-part-Ab12cD",
                                   ".y.mp4.korvane-part-Ab12"};
        QVERIFY(write_file(root + "/" + stale, "half a lesson"));
        for (const QString &user : users) QVERIFY(write_file(root + "/" + user, "the user's"));
        OutputFile running(dir, "running.mp4");
        running.write("still coming", 12);
        const QStringList held = temporaries_in(root);
        QCOMPARE(held.size(), 2);

        OutputFile::remove_stale(SafeDir::open_root(root, false));
        QStringList expected = users;
        QString ours;
        for (const QString &t : held)
            if (t != stale) ours = t;
        expected << ours;
        expected.sort();
        QCOMPARE(entries(root), expected);
        // The running join's temporary is neither gone nor on its way out.
        QCOMPARE(dir.read_all(ours), QByteArray("still coming"));
        QCOMPARE(refusal_of([&] { running.commit(); }), QString());
        QCOMPARE(read_file(root + "/running.mp4"), QByteArray("still coming"));
    }

    void positional_calls_leave_the_position_alone()
    {
        const SafeDir dir = SafeDir::open_root(root);
        const FileHandle file(dir.open_file("data", O_RDWR, true));
        QCOMPARE(qint64(::write(file.fd(), "hello", 5)), qint64(5));
        QCOMPARE(platform::write_at(file.fd(), "XY", 2, 1), qint64(2));
        char got[8] = {};
        QCOMPARE(platform::read_at(file.fd(), got, 3, 2), qint64(3));
        QCOMPARE(QByteArray(got, 3), QByteArray("Ylo"));
        QCOMPARE(platform::read_at(file.fd(), got, 3, 50), qint64(0));
        QCOMPARE(qint64(::write(file.fd(), "!", 1)), qint64(1));
        QCOMPARE(platform::file_size(file.fd()), qint64(6));
        QCOMPARE(read_file(root + "/data"), QByteArray("hXYlo!"));
        QVERIFY(platform::set_size(file.fd(), 3));
        QVERIFY(platform::flush_to_disk(file.fd()));
        QCOMPARE(read_file(root + "/data"), QByteArray("hXY"));
        QCOMPARE(platform::file_size(-1), qint64(-1));
        QCOMPARE(errno, EBADF);

        const FileHandle scratch(platform::scratch_file("korvane-test"));
        QVERIFY(scratch.is_open());
        QCOMPARE(platform::write_at(scratch.fd(), "scratch", 7, 0), qint64(7));
        QCOMPARE(platform::read_at(scratch.fd(), got, 7, 0), qint64(7));
        QCOMPARE(QByteArray(got, 7), QByteArray("scratch"));
    }

    void system_errors_read_as_errno_data()
    {
        QTest::addColumn<int>("system");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("disk_full");
#ifdef _WIN32
        QTest::newRow("disk full") << int(ERROR_DISK_FULL) << ENOSPC << true;
        QTest::newRow("handle disk full") << int(ERROR_HANDLE_DISK_FULL) << ENOSPC << true;
        QTest::newRow("quota") << 1295 << ENOSPC << true;
        QTest::newRow("access denied") << int(ERROR_ACCESS_DENIED) << EACCES << false;
        QTest::newRow("file not found") << int(ERROR_FILE_NOT_FOUND) << ENOENT << false;
        QTest::newRow("path not found") << int(ERROR_PATH_NOT_FOUND) << ENOENT << false;
        QTest::newRow("file exists") << int(ERROR_FILE_EXISTS) << EEXIST << false;
        QTest::newRow("already exists") << int(ERROR_ALREADY_EXISTS) << EEXIST << false;
        QTest::newRow("not empty") << int(ERROR_DIR_NOT_EMPTY) << ENOTEMPTY << false;
        QTest::newRow("write protected") << int(ERROR_WRITE_PROTECT) << EROFS << false;
#else
        QTest::newRow("disk full") << 0 << ENOSPC << true;
        QTest::newRow("quota") << 0 << EDQUOT << true;
        QTest::newRow("access denied") << 0 << EACCES << false;
#endif
    }

    void system_errors_read_as_errno()
    {
        QFETCH(int, system);
        QFETCH(int, expected);
        QFETCH(bool, disk_full);
#ifdef _WIN32
        QCOMPARE(platform::errno_from_win32(DWORD(system)), expected);
#else
        Q_UNUSED(system);  // errno is the system's own language here
#endif
        QCOMPARE(platform::is_disk_full(expected), disk_full);
    }

    void folder_problems_are_told()
    {
        QCOMPARE(download_folder_problem(root, false), QString());
        QVERIFY(free_space(root) > 0);
        QCOMPARE(free_space(root + "/absent"), qint64(-1));
        QVERIFY(download_folder_problem(root, false, qint64(1) << 60).contains("磁盘空间不足"));
        QVERIFY(download_folder_problem(root + "/absent", false).contains("文件夹已不存在"));
        QCOMPARE(download_folder_problem(root + "/new/deeper", true), QString());
        QVERIFY(QFileInfo(root + "/new/deeper").isDir());
        QVERIFY(write_file(root + "/a file", "x"));
        QCOMPARE(download_folder_problem(root + "/a file", false),
                 QStringLiteral("这不是一个文件夹"));
        QVERIFY(!download_folder_problem(root + "/a file/below", true).isEmpty());
    }

private:
    std::unique_ptr<QTemporaryDir> parent;
    QString root, outside;
};

QTEST_GUILESS_MAIN(TestTreeHandles)
#include "tst_tree_handles.moc"
