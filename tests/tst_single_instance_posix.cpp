// One program per desktop session: a later start of the installed program, on a session bus
// of the test's own, hands its options to the window open here and ends.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_settings.h"
#include "app/main_korvane.h"
#include "app/single_instance.h"
#include "app/unfinished_rows.h"
#include "download/console.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "site/course_site.h"
#include "window_fixture.h"

namespace {

const QString grade_one_page = QStringLiteral("/tbkt/tbktxx11/index.html");

bool name_owned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(SingleInstance::service);
}

// Holds the name as a window would, takes the call and goes away without an answer, as a
// hung window does when it is ended.
class DeafWindow : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.korvane.Instance")

public slots:
    Q_SCRIPTABLE QString Activate(const QString &, const QString &, bool)
    {
        setDelayedReply(true);
        std::fputs("called\n", stdout);
        std::fflush(stdout);
        QTimer::singleShot(0, [] { std::_Exit(0); });
        return QString();
    }
};

int run_deaf_window()
{
    DeafWindow deaf;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(SingleInstance::path, &deaf, QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(SingleInstance::service))
        return 2;
    std::fputs("owned\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A bus of this test alone, before anything here connects to one.
        bus.setProgram(QStringLiteral("dbus-daemon"));
        bus.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
        bus.start();
        QVERIFY2(bus.waitForStarted(10000), "dbus-daemon did not start");
        QVERIFY(bus.waitForReadyRead(10000));
        bus_address = QString::fromLatin1(bus.readLine()).trimmed();
        QVERIFY2(bus_address.startsWith("unix:"), qPrintable(bus_address));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_address.toLatin1());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(!name_owned());
        set_console_sink([](const QString &) {});
    }

    void cleanupTestCase()
    {
        set_console_sink({});
        bus.terminate();
        bus.waitForFinished(5000);
    }

    void init()
    {
        qunsetenv("KORVANE_BASE_URL");
        QVERIFY(site_a.start());
        site_a.set_page(grade_one_page, pages::grade_page({"第一周"}));
        QVERIFY(site_b.start());
        site_b.set_page(grade_one_page, pages::grade_page({"第一周", "第二周", "第三周"}));
        site::set_saved_base_url(site_a.base_url());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        settings = std::make_unique<AppSettings>(dir->filePath("window/korvane.conf"));
        dialogs = ScriptedDialogs();
    }

    void cleanup()
    {
        if (start.state() != QProcess::NotRunning) {
            start.kill();
            start.waitForFinished(5000);
        }
        instance.reset();
        w.reset();
        site_a.stop();
        site_b.stop();
        site::set_saved_base_url(QString());
    }

    void second_start_data()
    {
        QTest::addColumn<bool>("window");  // a window is open in this session
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("bus");      // the start finds the session bus
        QTest::addColumn<QString>("ends");  // "window": keeps running; else its exit status
        QTest::addColumn<QString>("said");  // a part of what it prints
        QTest::addColumn<bool>("answers");  // the window holding the name answers the call

        QTest::newRow("no window open: the start opens one")
            << false << QStringList{} << true << "window"
            << "" << true;
        QTest::newRow("no window open, --site: saved without a window")
            << false << QStringList{"--site", "B/tbkt/tbktxx11/index.html"} << true << "0"
            << "course site saved" << true;
        QTest::newRow("window open: it comes to the front, no second window")
            << true << QStringList{} << true << "0"
            << "已切换到它的窗口" << true;
        QTest::newRow("window open, --site given to the second start: the window reads it")
            << true << QStringList{"--site", "B/tbkt/tbktxx11/index.html"} << true << "0"
            << "课程网站地址：B" << true;
        QTest::newRow("window open, --mp4=on given to the second start")
            << true << QStringList{"--mp4=on"} << true << "0"
            << "：开" << true;
        QTest::newRow("window open, its settings cannot be saved: refused, status 1")
            << true << QStringList{"--site", "B"} << true << "1"
            << "无法保存设置" << true;
        QTest::newRow("no session bus: runs on its own, as before")
            << true << QStringList{} << false << "window"
            << "" << true;
        QTest::newRow("window open but it does not answer: the start opens its own")
            << true << QStringList{} << true << "window"
            << "" << false;
    }

    void second_start()
    {
        QFETCH(bool, window);
        QFETCH(QStringList, arguments);
        QFETCH(bool, bus);
        QFETCH(QString, ends);
        QFETCH(QString, said);
        QFETCH(bool, answers);
        const bool refused = ends == "1";
        for (QString &a : arguments) a.replace("B", site_b.base_url());
        said.replace("B", site_b.base_url());
        QProcess deaf;
        if (window && answers) open_window(refused);
        if (!answers) {
            deaf.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
            deaf.start(QCoreApplication::applicationFilePath(), {"--deaf-window"});
            QVERIFY(deaf.waitForReadyRead(10000));
            QCOMPARE(deaf.readLine(), QByteArray("owned\n"));
        }

        run_korvane(arguments, bus);

        if (!answers) {
            QVERIFY(deaf.waitForFinished(20000));
            QCOMPARE(deaf.readAll(), QByteArray("called\n"));
            // A start that took the silence for a refusal would have ended by now.
            QTest::qWait(3000);
            QCOMPARE(start.state(), QProcess::Running);
            start.terminate();
            QTRY_VERIFY_WITH_TIMEOUT(start.state() == QProcess::NotRunning, 10000);
            return;
        }
        if (ends == "window") {
            if (bus) {
                QTRY_VERIFY_WITH_TIMEOUT(name_owned(), 20000);
            } else {
                // A start that handed over or failed would have ended by now.
                QTest::qWait(3000);
            }
            QCOMPARE(start.state(), QProcess::Running);
            start.terminate();
            QTRY_VERIFY_WITH_TIMEOUT(start.state() == QProcess::NotRunning, 10000);
            QVERIFY(bus || name_owned());  // the window here still holds the name
            return;
        }
        // Events go on meanwhile: the window here answers the call.
        QTRY_VERIFY_WITH_TIMEOUT(start.state() == QProcess::NotRunning, 20000);
        QCOMPARE(start.exitStatus(), QProcess::NormalExit);
        const QString output = QString::fromUtf8(start.readAllStandardOutput());
        const QString errors = QString::fromUtf8(start.readAllStandardError());
        QVERIFY2(start.exitCode() == ends.toInt(), qPrintable(output + errors));
        QVERIFY2((refused ? errors : output).contains(said), qPrintable(output + errors));
        const QSettings own(home->filePath("config/korvane/korvane.conf"), QSettings::IniFormat);
        if (!window) {
            // Saved by the start itself, which took no name and opened no window.
            QCOMPARE(own.value("site/base_url").toString(), site_b.base_url());
            QVERIFY(!name_owned());
            return;
        }
        // The start saved nothing of its own: the window did.
        QVERIFY(own.allKeys().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible() && !w->isMinimized(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), 5000);
        if (arguments.value(0) == "--mp4=on") QVERIFY(settings->auto_mp4());
        if (arguments.value(0) == "--site" && !refused) {
            QCOMPARE(settings->site(), site_b.base_url());
            QCOMPARE(site::base_url(), site_b.base_url());
            // The grade shown is read again from the new site.
            QTRY_COMPARE_WITH_TIMEOUT(site_b.hits(grade_one_page), 1, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(w->combox_date->count(), 4, 10000);
        } else {
            QCOMPARE(site::base_url(), site_a.base_url());
            QCOMPARE(site_b.hits(grade_one_page), 0);
        }
    }

    // --continue starts a batch over the kept rows at once: in the window it opens, or in the
    // one already open, which it hands the option to.
    void continue_option_data()
    {
        QTest::addColumn<bool>("window");
        QTest::newRow("fresh start") << false;
        QTest::newRow("handed to the open window") << true;
    }
    void continue_option()
    {
        QFETCH(bool, window);
        const ServedLesson lesson = serve_lesson(site_a, "GO", 2);
        const QString name = QStringLiteral("三年级-第一周-数学-微课-GO");
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        const QString root = (window ? dir->path() : home->path()) + "/downloads";
        if (window) {
            open_window(false);
            w->download_path = root;
            add_lesson(*w, "微课-GO", lesson.page_path);
        } else {
            UnfinishedRows kept;
            kept.folder = root;
            kept.rows << KeptRow{"三年级",  "第一周",          "数学",
                                 "微课-GO", lesson.page_path,  "GO",
                                 name,      site_a.base_url(), QString()};
            QVERIFY(kept.save(home->filePath("data/korvane/korvane/unfinished-lessons.json")));
        }
        run_korvane({"--continue"}, true, false);
        const QString saved = root + "/三年级/" + name + ".mp4";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(saved), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(site_a.hits(lesson.playlist), 1, 5000);
        if (!window) {
            QCOMPARE(start.state(), QProcess::Running);  // its own window goes on
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(start.state() == QProcess::NotRunning, 20000);
        const QString output = QString::fromUtf8(start.readAllStandardOutput());
        QCOMPARE(start.exitCode(), 0);
        QVERIFY2(output.contains(QStringLiteral("继续下载上次未完成的课程。")), qPrintable(output));
        QTRY_VERIFY_WITH_TIMEOUT(!w->batch_running(), 10000);
    }

    // Whatever the caller sends, the window takes only what the command line would.
    void activate_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("mp4");
        QTest::addColumn<QString>("said");  // a part of the refusal; empty: taken
        QTest::newRow("mp4 neither on nor off: refused, not saved as off") << ""
                                                                           << "yes"
                                                                           << "只能是 on 或 off";
        QTest::newRow("an invalid site: refused as an address")
            << "ftp://example.org"
            << ""
            << "不是有效的网站地址：只能使用 http://";
        QTest::newRow("port 65536: a bad port") << "http://127.0.0.1:65536"
                                                << ""
                                                << "端口号不对";
        QTest::newRow("a good site beside a bad mp4: nothing taken") << "B"
                                                                     << "maybe"
                                                                     << "只能是 on 或 off";
        QTest::newRow("a good site and mp4 off: both taken") << "B"
                                                             << "off"
                                                             << "";
    }

    void activate()
    {
        QFETCH(QString, site);
        QFETCH(QString, mp4);
        QFETCH(QString, said);
        site.replace("B", site_b.base_url());
        open_window(false);
        settings->set_auto_mp4(true);
        QVERIFY(settings->save());
        QDBusConnection caller = QDBusConnection::connectToBus(bus_address, "caller");
        QVERIFY(caller.isConnected());
        QDBusMessage activate =
            QDBusMessage::createMethodCall(SingleInstance::service, SingleInstance::path,
                                           SingleInstance::interface_name, "Activate");
        activate << site << mp4 << false;
        // Answered from this thread's event loop: wait for it with the loop running.
        const QDBusPendingCall call = caller.asyncCall(activate);
        QTRY_VERIFY_WITH_TIMEOUT(call.isFinished(), 10000);
        QDBusConnection::disconnectFromBus("caller");

        const QDBusPendingReply<QString> reply = call;
        QCOMPARE(reply.isError(), !said.isEmpty());
        if (!said.isEmpty()) {
            QVERIFY2(reply.error().message().contains(said), qPrintable(reply.error().message()));
            QVERIFY(settings->auto_mp4());
            QCOMPARE(site::base_url(), site_a.base_url());
            return;
        }
        QVERIFY(!settings->auto_mp4());
        QCOMPARE(site::base_url(), site_b.base_url());
    }

    // A program that is not korvane holds the name: noticed, and this start opens its window.
    void name_held_by_another_program()
    {
        QDBusConnection other = QDBusConnection::connectToBus(bus_address, "other program");
        QVERIFY(other.isConnected());
        QVERIFY(other.registerService(SingleInstance::service));

        run_korvane({}, true);
        QString errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += QString::fromUtf8(start.readAllStandardError()))
                                     .contains("is held by a program that is not korvane"),
                                 20000);
        QCOMPARE(start.state(), QProcess::Running);
        start.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(start.state() == QProcess::NotRunning, 10000);
        other.unregisterService(SingleInstance::service);
        QDBusConnection::disconnectFromBus("other program");
    }

private:
    // A window showing a grade, minimised behind another window, owning the session's name.
    void open_window(bool unwritable_settings)
    {
        w = std::make_unique<MainKorvane>();
        w->set_dialogs(&dialogs);
        if (unwritable_settings) {
            // A plain file where the settings' folder would be.
            QFile blocker(dir->filePath("plain"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            settings = std::make_unique<AppSettings>(dir->filePath("plain/korvane.conf"));
        }
        w->set_settings(settings.get());
        w->show();
        w->radio_1->click();
        QCOMPARE(w->combox_date->count(), 2);
        w->showMinimized();
        other_window.show();
        other_window.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(other_window.isActiveWindow(), 5000);
        instance = std::make_unique<SingleInstance>(
            [this](const QString &site, const QString &mp4, bool go_on, QString *said) {
                return w->take_second_start(site, mp4, go_on, said);
            });
        QCOMPARE(instance->claim(), SingleInstance::Claim::first);
    }

    void run_korvane(const QStringList &arguments, bool bus, bool new_home = true)
    {
        if (new_home) home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home->path());
        env.insert("XDG_CONFIG_HOME", home->filePath("config"));
        env.insert("XDG_DATA_HOME", home->filePath("data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS",
                   bus ? bus_address : "unix:path=" + home->filePath("no-bus"));
        start.setProcessEnvironment(env);
        start.start(QStringLiteral(KORVANE_BINARY), arguments);
        QVERIFY(start.waitForStarted(10000));
    }

    QProcess bus;
    QString bus_address;
    FakeSite site_a;
    FakeSite site_b;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<AppSettings> settings;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
    QWidget other_window;
    std::unique_ptr<SingleInstance> instance;
    QProcess start;
};

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--deaf-window") {
        QCoreApplication app(argc, argv);
        return run_deaf_window();
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_single_instance_posix.moc"
