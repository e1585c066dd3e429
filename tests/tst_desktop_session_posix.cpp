// The batch and the desktop: sleep held off while it runs, a notification when it ends.
// The program talks to a private bus of its own with stand-ins for logind, the screen
// saver and the notification service.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "app/main_korvane.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "window_fixture.h"

namespace {

// A dbus-daemon of the test's own, started before anything in the process uses a bus.
struct PrivateBus {
    pid_t pid = -1;
    QString address;
    QTemporaryDir dir;

    void start()
    {
        const QString config = dir.path() + "/bus.conf";
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) return;
        // No service files: nothing is started on demand, a name not taken just fails.
        f.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
            "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" +
            dir.path().toUtf8() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
        f.close();
        int out[2];
        if (pipe(out) != 0) return;
        const QByteArray arg = "--config-file=" + config.toUtf8();
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execlp("dbus-daemon", "dbus-daemon", arg.constData(), "--print-address", "--nofork",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        QByteArray line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        address = QString::fromUtf8(line).trimmed();
    }
    ~PrivateBus()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

PrivateBus *the_bus = nullptr;

// Stand-ins for the desktop's services; each call is written down.
class Logind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList calls;
    int held = -1;  // our end of the descriptor handed out: EOF once the caller closed it

    ~Logind() override
    {
        if (held >= 0) close(held);
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode)
    {
        calls << QStringList({what, who, why, mode}).join('|');
        int ends[2];
        if (pipe(ends) != 0) return {};
        if (held >= 0) close(held);
        held = ends[0];
        fcntl(held, F_SETFL, O_NONBLOCK);
        QDBusUnixFileDescriptor given(ends[1]);  // a copy of it goes out with the reply
        close(ends[1]);
        return given;
    }
};

class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList calls;

public slots:
    uint Inhibit(const QString &app, const QString &why)
    {
        calls << "Inhibit|" + app + "|" + why;
        return 7;
    }
    void UnInhibit(uint cookie) { calls << "UnInhibit|" + QString::number(cookie); }
};

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList bodies;

public slots:
    uint Notify(const QString &app, uint, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &, int)
    {
        bodies << app + "|" + summary + "|" + body;
        return 1;
    }
};

// Whether the caller still holds the descriptor: nothing to read, but no end of file.
bool still_open(int fd)
{
    char byte;
    return read(fd, &byte, 1) < 0 && errno == EAGAIN;
}

}  // namespace

class TestDesktopSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(the_bus && !the_bus->address.isEmpty(), "dbus-daemon did not start");
        services = QDBusConnection::connectToBus(the_bus->address, "stand-ins");
        QVERIFY(services.isConnected());
        QVERIFY(services.registerObject("/org/freedesktop/login1", &logind,
                                        QDBusConnection::ExportAllSlots));
        QVERIFY(services.registerObject("/org/freedesktop/ScreenSaver", &saver,
                                        QDBusConnection::ExportAllSlots));
        QVERIFY(services.registerObject("/org/freedesktop/Notifications", &notifications,
                                        QDBusConnection::ExportAllSlots));
        QVERIFY(services.registerService("org.freedesktop.Notifications"));
        QVERIFY(window_reads(site));
        lesson = serve_lesson(site, "A", 3);
    }

    void init()
    {
        root.reset(new QTemporaryDir);
        w = scripted_window(dialogs, root->path());
        logind.calls.clear();
        saver.calls.clear();
        notifications.bodies.clear();
        QFile::remove(root->path() + "/ydown.txt");
    }

    void sleep_held_off_while_a_batch_runs_data()
    {
        QTest::addColumn<bool>("with_logind");
        QTest::addColumn<bool>("with_saver");
        QTest::newRow("logind") << true << true;
        QTest::newRow("only the screen saver") << false << true;
        QTest::newRow("neither") << false << false;
    }

    void sleep_held_off_while_a_batch_runs()
    {
        QFETCH(bool, with_logind);
        QFETCH(bool, with_saver);
        offer("org.freedesktop.login1", with_logind);
        offer("org.freedesktop.ScreenSaver", with_saver);
        // A slow first segment gives the batch time to be seen running.
        Reply slow;
        slow.body = lesson.joined.left(lesson.joined.size() / 3);
        slow.content_type = "video/mp2t";
        slow.delay_ms = 700;
        site.set(lesson.segments[0], slow);
        bool held_while_running = false;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            if (!w->batch_running()) return;
            if (with_logind)
                held_while_running |= logind.held >= 0 && still_open(logind.held);
            else if (with_saver)
                held_while_running |= saver.calls.size() == 1;
        });
        look.start(10);
        add_lesson(*w, "微课-A", lesson.page_path);
        w->btn_down->click();
        look.stop();
        site.set_file(lesson.segments[0], slow.body, "video/mp2t");

        QVERIFY(QFile::exists(root->path() + "/三年级/三年级-第一周-数学-微课-A.mp4"));
        if (with_logind) {
            QCOMPARE(logind.calls, QStringList({"sleep|korvane|正在下载课程|block"}));
            QVERIFY(held_while_running);
            // Given back with the end of the batch.
            QTRY_VERIFY_WITH_TIMEOUT(!still_open(logind.held), 5000);
            QVERIFY(saver.calls.isEmpty());
        } else if (with_saver) {
            QVERIFY(held_while_running);
            QTRY_COMPARE_WITH_TIMEOUT(
                saver.calls, QStringList({"Inhibit|korvane|正在下载课程", "UnInhibit|7"}), 5000);
        } else {
            QVERIFY(logind.calls.isEmpty() && saver.calls.isEmpty());
        }
        // The summary line reaches the desktop too.
        QTRY_COMPARE_WITH_TIMEOUT(notifications.bodies.size(), 1, 5000);
        QVERIFY2(notifications.bodies[0].startsWith("korvane|korvane|下载结束：已下载 1 个"),
                 qPrintable(notifications.bodies[0]));
        QVERIFY(
            notifications.bodies[0].endsWith(MainKorvane::display_path(root->path() + "/三年级")));
    }

    void cleanupTestCase()
    {
        w.reset();
        services.unregisterService("org.freedesktop.login1");
        services.unregisterService("org.freedesktop.ScreenSaver");
        services.unregisterService("org.freedesktop.Notifications");
    }

private:
    void offer(const QString &name, bool on)
    {
        if (on)
            services.registerService(name);
        else
            services.unregisterService(name);
        QCOMPARE(services.interface()->isServiceRegistered(name).value(), on);
    }

    QDBusConnection services{QString()};
    Logind logind;
    ScreenSaver saver;
    Notifications notifications;
    FakeSite site;
    ServedLesson lesson;
    std::unique_ptr<QTemporaryDir> root;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

int main(int argc, char **argv)
{
    // Both buses of the program are the private one, before Qt opens either.
    PrivateBus bus;
    bus.start();
    the_bus = &bus;
    if (!bus.address.isEmpty()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toUtf8());
    }
    QApplication app(argc, argv);
    TestDesktopSession test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_session_posix.moc"
