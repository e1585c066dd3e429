// The first start as a menu launch sees it: the demo site started when nothing answers, or
// elsewhere when another program holds its address; the course site's address named and
// changed from the page box and from the status line.
#include <signal.h>

#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/app_settings.h"
#include "app/demo_launcher.h"
#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "site/course_site.h"
#include "site/demo_marker.h"
#include "window_fixture.h"

namespace {

// An address where nothing listens now.
QString silent_address()
{
    // Starting a site on a port of its own and stopping it again leaves an address that was good a
    // moment ago and is now silent. An empty string means that the site could not start; init()
    // checks for that.
    FakeSite gone;
    if (!gone.start()) return QString();
    const QString address = gone.base_url();
    gone.stop();
    return address;
}

// The page that a click on radio_1 asks for. Tests count its hits on a fake site to learn which
// site was read.
const QString grade_one_page = QStringLiteral("/tbkt/tbktxx11/index.html");
const QString marker_path = QString::fromLatin1(site::demo_marker_path);

QByteArray read(const QString &path)
{
    // A file that cannot be opened reads as empty. The process tests rely on this: an empty
    // /proc/<pid>/stat is their sign that the process is gone.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The demo site's marker: a site that answers it is taken for the bundled demo site.
void serve_marker(FakeSite &site)
{
    site.set_file(marker_path, site::demo_marker_body, "text/plain");
}

}  // namespace

// Every test, and every data row, gets its own silent address, settings file and window from
// init(). The base URL, the moved demo address and the console sink belong to the whole process,
// so cleanup() puts them back by hand.
class TestFirstStart : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        address = silent_address();
        QVERIFY(!address.isEmpty());
        // The address in force is the demo site's, as the built-in one is on a first start.
        qputenv("KORVANE_BASE_URL", address.toUtf8());
        // The saved address is process-wide too, so one left by an earlier row would otherwise
        // still be there.
        site::set_saved_base_url(QString());
        lines.clear();
        set_console_sink([this](const QString &line) { lines << line; });
        settings_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(settings_dir->isValid());
        settings = std::make_unique<AppSettings>(settings_dir->filePath("korvane.conf"));
        // Assigning a fresh value drops the boxes and answers of the previous test, while the
        // object itself stays where it is.
        dialogs = ScriptedDialogs();
        w = std::make_unique<MainKorvane>();
        // The window is handed plain pointers to the dialogs and the settings, so both must
        // outlive it. cleanup() destroys the window before the next init() replaces the settings.
        w->set_dialogs(&dialogs);
        w->set_settings(settings.get());
        // The launcher gets the same address as KORVANE_BASE_URL, which makes the silent address
        // count as the demo site's own. Given a different one, the window starts nothing, as
        // address_changed_from_the_failure_box() relies on.
        w->demo_site().set_address(address);
        w->demo_site().set_program(DemoLauncher::find_program(QStringLiteral(KORVANE_BUILD_DIR)));
    }

    void cleanup()
    {
        // The window goes first, while the sink still points at this object: stopping the demo
        // site writes a console line. A test that has already reset the window loses nothing here,
        // since resetting an empty pointer does nothing.
        w.reset();
        set_console_sink({});
        qunsetenv("KORVANE_BASE_URL");
        site::set_saved_base_url(QString());
        // The row with another program on the address leaves the demo site recorded as moved;
        // without this the following tests would start from that record.
        site::set_demo_moved(QString(), QString());
    }

    void demo_site_started_when_silent_and_stopped_on_exit()
    {
        QCOMPARE(w->demo_site().program(),
                 QStringLiteral(KORVANE_BUILD_DIR "/tools/korvane-demo-site"));
        // The whole chain runs inside the click: the failed read, the start of the demo site and
        // the second read. The checks can therefore follow directly, with no waiting.
        w->radio_1->click();
        QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.texts("information").join('|')));
        // The grade page came from the demo site: its weeks fill the list.
        QVERIFY2(w->combox_date->count() > 10,
                 qPrintable(QString::number(w->combox_date->count())));
        // The line ends in the original address: with the port free, the demo site starts there
        // and does not move.
        const QString started =
            QStringLiteral("课程网站没有应答，已启动自带的演示课程网站 ") + address;
        QVERIFY2(lines.contains(started), qPrintable(lines.join('\n')));
        QVERIFY2(w->label->text().startsWith(QStringLiteral("课程网站没有应答，")),
                 qPrintable(w->label->text()));
        QVERIFY2(w->label->text().contains(
                     QStringLiteral("<a href=\"korvane:change-site\">更改课程网站…</a>")),
                 qPrintable(w->label->text()));
        QVERIFY(w->demo_site().running());
        // It serves its marker, so that a later look takes it for the demo site.
        QCOMPARE(w->demo_site().look(), DemoLauncher::Found::demo_site);

        // Destroying the window stands for the program's exit. The sink is still in place, so the
        // line about the stop is caught.
        w.reset();
        QVERIFY(lines.contains(QStringLiteral("已停止自带的演示课程网站。")));
        // A new launcher has started nothing itself, so its answer comes from the address alone
        // and not from a remembered process.
        DemoLauncher probe;
        probe.set_address(address);
        QVERIFY(!probe.answering());
    }

    // A demo site that does not stop when asked is ended all the same when korvane exits,
    // without a word from Qt about a process left running.
    void demo_site_deaf_to_the_stop_is_ended()
    {
        const QString program = settings_dir->filePath("deaf-demo-site");
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // A signal ignored by the shell stays ignored across exec, so the sleep is deaf to SIGTERM
        // as well. exec also keeps the pid, which leaves one process to look for.
        script.write(
            "#!/bin/sh\ntrap '' TERM\necho 'serving http://127.0.0.1:9'\n"
            "exec sleep 60\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        w->demo_site().set_program(program);
        QString why;
        QVERIFY2(w->demo_site().start(&why, true), qPrintable(why));
        // The script becomes the sleep once its line is out.
        const auto sleeping = [] {
            // Linux lists children per thread, under the thread that created them, so all tasks of
            // this process are searched. The command line begins with "sleep" only after the exec;
            // before that it is the shell's. The empty piece after the last space converts to 0
            // and is skipped.
            QList<pid_t> found;
            const QDir tasks(QStringLiteral("/proc/self/task"));
            for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                for (const QByteArray &child : read(tasks.filePath(task + "/children")).split(' '))
                    if (child.toInt() > 0 &&
                        read(QStringLiteral("/proc/%1/cmdline").arg(child.toInt()))
                            .startsWith("sleep"))
                        found << pid_t(child.toInt());
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(sleeping().size(), 1, 5000);
        const QList<pid_t> deaf = sleeping();
        QCOMPARE(deaf.size(), 1);
        // A scope guard: the deleter runs when the test is left, also by the early return of a
        // failed check, and kills the sleep. The pointer is only there to be non-null, since
        // unique_ptr skips its deleter for null; the test object is not deleted.
        const std::unique_ptr<void, std::function<void(void *)>> reaper(
            this, [pid = deaf[0]](void *) { ::kill(pid, SIGKILL); });
        // Static because a Qt message handler is a plain function pointer: its lambda can capture
        // nothing and has to reach the list without help. Hence also the clear().
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler before = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type == QtWarningMsg) warnings << text;
            });
        // The handler is swapped around this one step, so that only warnings given while the
        // window is destroyed are collected.
        w.reset();
        qInstallMessageHandler(before);
        QCOMPARE(warnings.filter(QStringLiteral("QProcess")), QStringList());
        // Stricter than the check in the next test: a zombie still has a stat file, so an empty
        // read means that the process has ended and has been reaped too.
        QVERIFY(read(QStringLiteral("/proc/%1/stat").arg(deaf[0])).isEmpty());
    }

    // A korvane that is killed takes its demo site with it: nothing is left holding the
    // address for the next start.
    void demo_site_ends_with_a_killed_program()
    {
        // The test plays both parts. It runs its own executable again with this variable set, and
        // the second process takes this branch, after an init() of its own with its own silent
        // address.
        if (qEnvironmentVariableIsSet("KORVANE_TEST_KILLED_PARENT")) {
            // The program that is killed: it starts the demo site and waits.
            QString why;
            QVERIFY2(w->demo_site().start(&why, true), qPrintable(why));
            std::printf("demo site up\n");
            // Standard output is a pipe here and would be buffered; unflushed, the words that the
            // other process waits for would not arrive.
            std::fflush(stdout);
            // Longer than the 25 s the other side waits for the line, so this process is still
            // there to be killed.
            QTest::qWait(30000);
            return;
        }
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANE_TEST_KILLED_PARENT"), QStringLiteral("1"));
        program.setProcessEnvironment(env);
        // Naming the test function makes Qt Test run that one alone.
        program.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("demo_site_ends_with_a_killed_program")});
        QByteArray said;
        // Each read empties the pipe, so the pieces are gathered in said; the words may come split
        // over two reads.
        QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardOutput()).contains("demo site up"),
                                 25000);
        // The demo site's pid has to be found before the kill: afterwards the orphan gets another
        // parent and is no longer listed under the program.
        QList<pid_t> demo;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(program.processId()));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QByteArray &child : read(tasks.filePath(task + "/children")).split(' '))
                if (child.toInt() > 0 && read(QStringLiteral("/proc/%1/cmdline").arg(child.toInt()))
                                             .contains("korvane-demo-site"))
                    demo << pid_t(child.toInt());
        QCOMPARE(demo.size(), 1);
        ::kill(pid_t(program.processId()), SIGKILL);
        // SIGKILL gives the program no chance to run a destructor, so the orderly stop at exit
        // cannot be what ends the demo site here.
        QVERIFY(program.waitForFinished(5000));
        const auto gone = [pid = demo[0]] {
            // A zombie nobody reaps has ended too.
            const QByteArray stat = read(QStringLiteral("/proc/%1/stat").arg(pid));
            // The state letter follows the name in parentheses, and a name may itself hold spaces
            // or parentheses, so the last ")" is the one to count from. In "42 (demo) Z 1" it is
            // at index 8, and index 10 is the "Z".
            return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
        };
        // Nothing of the test stays behind, whatever the outcome.
        const std::unique_ptr<void, std::function<void(void *)>> reaper(
            this, [pid = demo[0]](void *) { ::kill(pid, SIGKILL); });
        QTRY_VERIFY_WITH_TIMEOUT(gone(), 5000);
    }

    void what_listens_at_the_demo_address_data()
    {
        QTest::addColumn<QString>("listener");
        QTest::newRow("the demo site, by its marker: used") << "demo";
        QTest::newRow("another program: the demo site starts on a free port") << "other";
        QTest::newRow("another program that never answers: the same, without waiting for it")
            << "stalling";
    }

    void what_listens_at_the_demo_address()
    {
        QFETCH(QString, listener);
        FakeSite there;
        // Takes the port of the silent address, so that the address in force now leads to this
        // listener.
        QVERIFY(there.start(QUrl(address).port()));
        // One week only: the list then holds 2 entries, the placeholder and the week. The real
        // demo site gives more than 10, so the count tells which site was read.
        there.set_page(grade_one_page, pages::grade_page({"第一周"}));
        if (listener == "demo") serve_marker(there);
        // Only the marker stalls. The launcher's look is what has to give up by itself.
        if (listener == "stalling") {
            Reply stall;
            stall.stall_first = 1000;
            stall.stall_ms = 60000;
            there.set(marker_path, stall);
        }
        QElapsedTimer clock;
        clock.start();
        w->radio_1->click();
        if (listener == "demo") {
            QCOMPARE(w->combox_date->count(), 2);
            QVERIFY(!w->demo_site().running());
            QVERIFY(lines.filter(QStringLiteral("演示课程网站")).isEmpty());
            // One read means that the page was fetched directly, with no failed first attempt.
            QCOMPARE(there.hits(grade_one_page), 1);
            // Looked at again before each page, since this window did not start it.
            w->radio_1->click();
            QCOMPARE(there.hits(marker_path), 2);
            return;
        }
        // The look gave up long before the stall ended (60 s); the demo's own start is the rest.
        QVERIFY2(clock.elapsed() < 40000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w->demo_site().running());
        const QString moved = w->demo_site().address();
        QVERIFY2(moved != address && moved.startsWith("http://127.0.0.1:"), qPrintable(moved));
        // KORVANE_BASE_URL still names the old address at this point, so the move has to take
        // precedence over it.
        QCOMPARE(site::base_url(), moved);
        // The other program was asked for its marker at most, not for a course page.
        QCOMPARE(there.hits(grade_one_page), 0);
        QVERIFY2(w->combox_date->count() > 10,
                 qPrintable(QString::number(w->combox_date->count())));
        const QString said =
            address.mid(7) +
            QStringLiteral(" 上应答的不是自带的演示课程网站，已在 %1 启动自带的演示课程网站")
                .arg(moved);
        QVERIFY2(lines.contains(said), qPrintable(lines.join('\n')));
        QVERIFY2(w->label->text().startsWith(address.mid(7)), qPrintable(w->label->text()));
        QVERIFY(w->label->text().contains(QStringLiteral("korvane:change-site")));
        // Later pages go to the moved demo site, not back to the other program.
        w->radio_2->click();
        QVERIFY(w->combox_date->count() > 10);
        QCOMPARE(there.hits(QStringLiteral("/tbkt/tbktxx21/index.html")), 0);
        // Still one line after two clicks: the second grade used the running demo site without
        // another start or notice.
        QCOMPARE(lines.filter(QStringLiteral("演示课程网站")).size(), 1);
    }

    void demo_notice_at_start_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("notice");
        QTest::newRow("nothing saved: the demo site") << QString() << true;
        QTest::newRow("the demo site's address saved") << "http://127.0.0.1:8808" << true;
        QTest::newRow("another site saved") << "http://lessons.example" << false;
    }

    void demo_notice_at_start()
    {
        QFETCH(QString, saved);
        QFETCH(bool, notice);
        // The variable wins over a saved address, so it has to go before the saved one can count.
        qunsetenv("KORVANE_BASE_URL");
        site::set_saved_base_url(saved);
        // The window from init() was built with the variable set. The greeting is read straight
        // after construction, so the saved address must be in place before this line.
        MainKorvane fresh;
        const QString text = fresh.label->text();
        QCOMPARE(text.contains(QStringLiteral("自带的演示课程网站")), notice);
        QCOMPARE(text.contains(QStringLiteral("<a href=\"korvane:change-site\">更改课程网站…</a>")),
                 notice);
        if (!notice) QCOMPARE(text, QStringLiteral("欢迎使用~！"));
    }

    void site_changed_from_the_status_line_data()
    {
        QTest::addColumn<bool>("grade_first");  // a grade is shown when the link is used
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("told");  // more that the status line says
        // NEW and WITH_USER stand for the other site's address, whose port is known only at run
        // time; the test fills them in. Path and query must be cut off, as the saved address is
        // compared with the bare base URL.
        QTest::newRow("grade shown: read again from the new site, address from a browser")
            << true << QStringList{"NEW/tbkt/tbktxx11/index.html?from=browser"} << true << "";
        QTest::newRow("no grade yet: saved, nothing read")
            << false << QStringList{"NEW"} << true << "";
        QTest::newRow("no host, refused with the reason, then asked again")
            << true << QStringList{"http:///tbkt/", "NEW/"} << true << "";
        QTest::newRow("user name and password: left out, and said")
            << true << QStringList{"WITH_USER/"} << true << "地址里的用户名和密码没有保存";
        // Were the backslash not read as a slash, all before the "@" would be user information and
        // the host would be 127.0.0.2.
        QTest::newRow("a backslash is a slash: the host before it")
            << true << QStringList{"NEW\\@127.0.0.2/"} << true << "";
        QTest::newRow("cancelled: nothing changes") << true << QStringList{} << false << "";
    }

    void site_changed_from_the_status_line()
    {
        QFETCH(bool, grade_first);
        QFETCH(QStringList, answers);
        QFETCH(bool, changed);
        QFETCH(QString, told);
        // The demo site in force, as on a first start; another site to change to.
        FakeSite demo_site;
        QVERIFY(demo_site.start(QUrl(address).port()));
        serve_marker(demo_site);
        demo_site.set_page(grade_one_page, pages::grade_page({"第一周"}));
        FakeSite other;
        QVERIFY(other.start());
        other.set_page(grade_one_page, pages::grade_page({"第一周", "第二周", "第三周"}));
        qunsetenv("KORVANE_BASE_URL");
        site::set_saved_base_url(address);
        if (grade_first) {
            w->radio_1->click();
            QCOMPARE(w->combox_date->count(), 2);
        }
        for (QString &a : answers) {
            a.replace("WITH_USER", QString(other.base_url()).replace("://", "://me:secret@"));
            a.replace("NEW", other.base_url());
        }
        dialogs.input_answers = answers;

        emit w->label->linkActivated(QStringLiteral("korvane:change-site"));

        // A cancelled dialog has no answer in the list but is still shown once, hence the lower
        // bound of 1. A refused answer adds one more dialog.
        QCOMPARE(dialogs.texts("input").size(), qMax(1, answers.size()));
        QCOMPARE(dialogs.shown[0].informative, address);  // the dialog starts from the address
        if (answers.size() > 1)
            QVERIFY2(dialogs.texts("information").value(0).contains(QStringLiteral("主机名")),
                     qPrintable(dialogs.texts("information").join('|')));
        const QString now = changed ? other.base_url() : address;
        QCOMPARE(site::base_url(), now);
        // A second AppSettings on the same file shows what was really written. After a cancel it
        // is empty, because the test set the old address in memory only.
        QCOMPARE(AppSettings(settings_dir->filePath("korvane.conf")).site(),
                 changed ? other.base_url() : QString());
        // The new site is read only if a grade was on show; otherwise the change is just saved.
        QCOMPARE(other.hits(grade_one_page), changed && grade_first ? 1 : 0);
        if (changed && grade_first) {
            QCOMPARE(w->grade_id, 1);
            // The placeholder and three weeks; the old site's page would give 2.
            QCOMPARE(w->combox_date->count(), 4);
        }
        if (changed)
            QVERIFY2(w->label->text().contains(QStringLiteral("课程网站地址：") + other.base_url()),
                     qPrintable(w->label->text()));
        QVERIFY2(w->label->text().contains(told), qPrintable(w->label->text()));
        // The password from the WITH_USER row must not reach the status line, even in the notice
        // that it was left out.
        QVERIFY(!w->label->text().contains(QStringLiteral("secret")));
    }

    void demo_site_missing_is_said_and_the_box_names_the_address()
    {
        w->demo_site().set_program(QStringLiteral("/nonexistent/korvane-demo-site"));
        w->radio_1->click();
        QVERIFY2(lines.contains(QStringLiteral(
                     "课程网站没有应答，自带的演示课程网站没能启动：找不到 korvane-demo-site")),
                 qPrintable(lines.join('\n')));
        QCOMPARE(dialogs.texts("information"),
                 QStringList({"无法连接课程网站，请检查网络后重试。"}));
        // The box names the full page address that was tried, not just the site.
        QCOMPARE(dialogs.shown[0].informative,
                 QStringLiteral("尝试的地址：") + address + grade_one_page);
        QCOMPARE(dialogs.shown[0].other, QStringLiteral("更改网站地址…"));
        QCOMPARE(w->grade_id, 0);
        // Tried once: the next click only fails, with no second attempt.
        w->radio_2->click();
        QCOMPARE(lines.filter(QStringLiteral("演示课程网站")).size(), 1);
    }

    void lesson_fetched_from_the_site_it_was_chosen_on()
    {
        FakeSite chosen_on;
        QVERIFY(chosen_on.start());
        const ServedLesson lesson = serve_lesson(chosen_on, "K1", 2);
        // The later site has a lesson page of that path too, with other bytes behind it.
        FakeSite later;
        QVERIFY(later.start());
        // The same id gives the same page path, so only the site tells the two lessons apart.
        // Other segments make a mix-up visible in the finished file.
        serve_lesson(later, "K1", 3, 500);
        qunsetenv("KORVANE_BASE_URL");
        site::set_saved_base_url(chosen_on.base_url());
        // The row is added while the first site is in force, and that is the site it has to
        // remember. Added after the change, it would belong to the later one.
        add_lesson(*w, QStringLiteral("微课-K1"), lesson.page_path);
        dialogs.input_answers = {later.base_url()};
        emit w->label->linkActivated(QStringLiteral("korvane:change-site"));
        QCOMPARE(site::base_url(), later.base_url());

        QTemporaryDir root;
        QVERIFY(root.isValid());
        w->download_path = root.path();
        w->btn_down->click();
        QCOMPARE(chosen_on.hits(lesson.page_path), 1);
        QCOMPARE(later.hits(lesson.page_path), 0);
        QFile file(root.filePath(QStringLiteral("三年级/三年级-第一周-数学-微课-K1.mp4")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing the bytes covers the segments as well; the hits above speak only for the
        // lesson page.
        QCOMPARE(file.readAll(), lesson.joined);
    }

    void address_changed_from_the_failure_box_data()
    {
        QTest::addColumn<bool>("environment");  // KORVANE_BASE_URL names the silent address
        QTest::newRow("saved and used at once") << false;
        QTest::newRow("saved; KORVANE_BASE_URL still wins this run") << true;
    }

    void address_changed_from_the_failure_box()
    {
        QFETCH(bool, environment);
        FakeSite other;
        QVERIFY(other.start());
        other.set_page(grade_one_page, pages::grade_page({"第一周", "第二周"}));
        // Not the demo site's address: nothing is started there.
        w->demo_site().set_address(QStringLiteral("http://127.0.0.1:1"));
        // Both rows begin at the same silent address. It comes from the variable set in init() in
        // one, and from the saved setting in the other.
        if (!environment) {
            qunsetenv("KORVANE_BASE_URL");
            site::set_saved_base_url(address);
        }
        // Presses the extra button of the failure box, the one that offers to change the address.
        dialogs.other_answers = {true};
        // A first answer with no host is refused, and asked again; a browser's address is fine.
        dialogs.input_answers = {"http:///tbkt/", " " + other.base_url() + "/tbkt/ "};

        w->radio_1->click();

        QCOMPARE(dialogs.texts("input").size(), 2);
        // The boxes come in this order: the failure, the address dialog, the refusal, the dialog
        // again. So index 1 is the first dialog, and the refusal is the second of the information
        // texts.
        QCOMPARE(dialogs.shown[1].informative, address);  // the dialog starts from the address
        QVERIFY(dialogs.texts("information")[1].contains(QStringLiteral("不是有效的网站地址")));
        QCOMPARE(AppSettings(settings_dir->filePath("korvane.conf")).site(), other.base_url());
        if (environment) {
            QCOMPARE(site::base_url(), address);
            QCOMPARE(w->grade_id, 0);
            QCOMPARE(other.hits(grade_one_page), 0);
            QVERIFY(w->label->text().contains(QStringLiteral("KORVANE_BASE_URL")));
        } else {
            // The same grade, read from the new address.
            QCOMPARE(site::base_url(), other.base_url());
            QCOMPARE(other.hits(grade_one_page), 1);
            QCOMPARE(w->grade_id, 1);
            QVERIFY(w->radio_1->isChecked());
            // The placeholder and two weeks.
            QCOMPARE(w->combox_date->count(), 3);
        }
    }

private:
    QString address;
    QStringList lines;
    std::unique_ptr<QTemporaryDir> settings_dir;
    std::unique_ptr<AppSettings> settings;
    ScriptedDialogs dialogs;
    // Declared last and so destroyed first, before the dialogs and settings it points to.
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestFirstStart)
#include "tst_first_start.moc"
