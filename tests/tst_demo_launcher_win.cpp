#include <windows.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

#include "app/demo_launcher.h"
#include "site/demo_marker.h"

// The demo site on Windows: what listens at its address told apart through QTcpSocket, and
// a started demo site ended with the window however the window ends.
class TestDemoLauncherWin : public QObject {
    Q_OBJECT

    QString program = QCoreApplication::applicationFilePath();

private slots:
    void what_listens_data()
    {
        QTest::addColumn<QByteArray>("reply");  // "-": nothing listens; "": accepts, silent
        QTest::addColumn<int>("found");
        const QByteArray marker =
            QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n") + site::demo_marker_body;
        QTest::newRow("the demo site") << marker << int(DemoLauncher::Found::demo_site);
        QTest::newRow("another web server")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            << int(DemoLauncher::Found::other_program);
        QTest::newRow("one that never answers")
            << QByteArray() << int(DemoLauncher::Found::other_program);
        QTest::newRow("nothing") << QByteArray("-") << int(DemoLauncher::Found::nothing);
    }

    void what_listens()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, found);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        if (reply == "-") server.close();
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, reply] {
                if (!s->readAll().contains("\r\n\r\n") || reply.isEmpty()) return;
                // In two pieces, as a reply may come.
                s->write(reply.left(10));
                s->flush();
                QTimer::singleShot(50, s, [s, reply] {
                    s->write(reply.mid(10));
                    s->disconnectFromHost();
                });
            });
        });
        DemoLauncher demo;
        demo.set_address(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(int(demo.look()), found);
        // Bounded however the other side behaves (its own waits are 2.5 s at most).
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(demo.answering(), found != int(DemoLauncher::Found::nothing));
    }

    void no_loopback_address_is_no_demo_site()
    {
        DemoLauncher demo;
        demo.set_address(QStringLiteral("http://localhost:1"));
        QCOMPARE(demo.look(), DemoLauncher::Found::other_program);
    }

    // A window killed outright leaves no demo site behind.
    void demo_site_ends_with_a_killed_window()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pid_file = dir.filePath(QStringLiteral("pid"));
        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANE_TEST_ROLE"), QStringLiteral("window"));
        env.insert(QStringLiteral("KORVANE_TEST_PID_FILE"), pid_file);
        window.setProcessEnvironment(env);
        window.start(program, QStringList());
        QVERIFY(window.waitForFinished(30000));
        QCOMPARE(window.exitCode(), 3);  // started the demo site, then was killed
        QFile f(pid_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const DWORD pid = f.readAll().trimmed().toULong();
        QVERIFY(pid != 0);
        const HANDLE demo = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (!demo) return;  // already gone, and its number not given out again yet
        const DWORD waited = WaitForSingleObject(demo, 10000);
        CloseHandle(demo);
        QCOMPARE(waited, DWORD(WAIT_OBJECT_0));
    }
};

// The same program stands in for the window and for the demo site it starts.
int main(int argc, char **argv)
{
    const QByteArray role = qgetenv("KORVANE_TEST_ROLE");
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--exit-with-parent") != 0) continue;
        QFile pid(QString::fromLocal8Bit(qgetenv("KORVANE_TEST_PID_FILE")));
        if (pid.open(QIODevice::WriteOnly))
            pid.write(QByteArray::number(quint64(GetCurrentProcessId())));
        pid.close();
        std::printf("serving http://127.0.0.1:9\n");
        std::fflush(stdout);
        Sleep(60000);
        return 0;
    }
    if (role == "window") {
        QCoreApplication app(argc, argv);
        DemoLauncher demo;
        demo.set_program(QCoreApplication::applicationFilePath());
        QString why;
        if (!demo.start(&why)) return 4;
        TerminateProcess(GetCurrentProcess(), 3);
        return 5;
    }
    QCoreApplication app(argc, argv);
    TestDemoLauncherWin test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_demo_launcher_win.moc"
