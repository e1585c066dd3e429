#include <QProcess>
#include <QSettings>
#include <QtTest>

#include "app/app_settings.h"
#include "site/course_site.h"

// The saved course site: the settings class, and the command line of both programs, which
// needs no display and no session bus.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void site_saved_or_refused_data();
    void site_saved_or_refused();
    void site_written_by_hand_data();
    void site_written_by_hand();
    void unwritable_file_keeps_nothing();
    void site_option_data();
    void site_option();
    void command_line_data();
    void command_line();

private:
    // Runs a program as a terminal without a display or a desktop session would.
    struct Run {
        int status = -1;
        QString output;
        QString errors;
    };
    static Run run(const QString &program, const QStringList &arguments, const QString &home);
    // The settings file the program keeps under XDG_CONFIG_HOME.
    static QString settings_file(const QTemporaryDir &home)
    {
#ifdef Q_OS_WIN
        return home.filePath(QStringLiteral("config/korvane/korvane.ini"));
#else
        return home.filePath(QStringLiteral("config/korvane/korvane.conf"));
#endif
    }
};

TestSettings::Run TestSettings::run(const QString &program, const QStringList &arguments,
                                    const QString &home)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    // No window may open: no display at all, and no session bus to hand the options to.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run r;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return r;
    }
    if (process.exitStatus() == QProcess::NormalExit) r.status = process.exitCode();
    // The program's own lines are UTF-8 on every system, whatever the code page.
    r.output = QString::fromUtf8(process.readAllStandardOutput());
    r.errors = QString::fromUtf8(process.readAllStandardError());
    return r;
}

void TestSettings::site_saved_or_refused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");  // null: refused, the earlier value stays
    QTest::newRow("plain http") << "http://lessons.example"
                                << "http://lessons.example";
    QTest::newRow("https with port, normalised") << "HTTPS://Lessons.Example:8443"
                                                 << "https://lessons.example:8443";
    QTest::newRow("trailing slash") << "http://lessons.example/" << QString();
    QTest::newRow("path") << "http://lessons.example/tbkt" << QString();
    QTest::newRow("user info") << "http://me@lessons.example" << QString();
    QTest::newRow("other scheme") << "ftp://lessons.example" << QString();
    QTest::newRow("spaces around") << " http://lessons.example " << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestSettings::site_saved_or_refused()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("korvane.conf");
    const QString earlier = QStringLiteral("http://earlier.example:81");
    {
        AppSettings settings(file);
        QVERIFY(settings.set_site(earlier));
        QCOMPARE(settings.set_site(address), !expected.isNull());
    }
    // What a later run reads from the file.
    AppSettings again(file);
    QCOMPARE(again.site(), expected.isNull() ? earlier : expected);
}

void TestSettings::site_written_by_hand_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");  // null: refused, the built-in address is used
    QTest::newRow("ASCII") << QByteArray("base_url=http://lessons.example")
                           << "http://lessons.example";
    QTest::newRow("UTF-8 host") << QByteArray("base_url=http://ex\xc3\xa4mple.org")
                                << "http://xn--exmple-cua.org";
    QTest::newRow("Latin-1 byte, no UTF-8")
        << QByteArray("base_url=http://ex\xe4mple.org") << QString();
    QTest::newRow("bytes no text has") << QByteArray("base_url=http://a\xff\xfe.org") << QString();
}

// An address typed into the file by hand is read as the text it was written as, never as
// another host.
void TestSettings::site_written_by_hand()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("korvane.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[site]\n" + line + "\n");
    file.close();
    const auto valid = site::valid_base_url(AppSettings(file.fileName()).site());
    QCOMPARE(valid.has_value(), !expected.isNull());
    if (valid) QCOMPARE(*valid, expected);
}

void TestSettings::unwritable_file_keeps_nothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A plain file where the settings' folder would be: no write can work, as root too.
    QFile blocker(dir.filePath("plain"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppSettings settings(dir.filePath("plain/korvane.conf"));
    QVERIFY(!settings.set_site(QStringLiteral("http://lessons.example")));
    QCOMPARE(settings.site(), QString());
}

void TestSettings::site_option_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("saved");  // what the settings file holds afterwards
    QTest::newRow("saved") << QStringList{"--site", "http://127.0.0.1:8123"} << 0
                           << "http://127.0.0.1:8123";
    QTest::newRow("saved, = form")
        << QStringList{"--site=https://lessons.example"} << 0 << "https://lessons.example";
    QTest::newRow("copied from a browser")
        << QStringList{"--site", "https://Lessons.Example/tbkt/tbktxx11/index.html"} << 0
        << "https://lessons.example";
    QTest::newRow("host and port alone")
        << QStringList{"--site", "lessons.example:8080"} << 0 << "http://lessons.example:8080";
    QTest::newRow("with a Qt option")
        << QStringList{"--site", "http://a.example", "-platform", "x"} << 0 << "http://a.example";
    QTest::newRow("no host refused") << QStringList{"--site", "http:///tbkt/"} << 2 << QString();
    QTest::newRow("other scheme refused")
        << QStringList{"--site", "ftp://lessons.example"} << 2 << QString();
    QTest::newRow("missing address") << QStringList{"--site"} << 1 << QString();
}

void TestSettings::site_option()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, saved);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const Run r = run(QStringLiteral(KORVANE_BINARY), arguments, home.path());
    QCOMPARE(r.status, status);
    if (status == 0) {
        QVERIFY2(r.output.contains(saved), qPrintable(r.output));
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors));
    } else {
        QVERIFY2(r.errors.contains(QLatin1String("site")) || r.errors.contains(arguments.value(1)),
                 qPrintable(r.errors));
    }
    AppSettings written(settings_file(home));
    QCOMPARE(written.site(), saved);
}

void TestSettings::command_line_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");  // a part of standard output
    QTest::addColumn<QString>("errors");  // a part of standard error; empty: nothing there
    QTest::addColumn<QString>("mp4");     // the auto-convert setting afterwards; empty: unset
    const QString korvane = QStringLiteral(KORVANE_BINARY);
    const QString demo = QStringLiteral(KORVANE_DEMO_BINARY);
    const QString version = QStringLiteral(KORVANE_VERSION);
    QTest::newRow("-h") << korvane << QStringList{"-h"} << 0 << "--site <URL>"
                        << ""
                        << "";
    QTest::newRow("--help names the environment")
        << korvane << QStringList{"--help"} << 0 << "KORVANE_BASE_URL"
        << ""
        << "";
    QTest::newRow("-v") << korvane << QStringList{"-v"} << 0 << "korvane " + version << ""
                        << "";
    QTest::newRow("--version") << korvane << QStringList{"--version"} << 0 << "korvane " + version
                               << ""
                               << "";
    QTest::newRow("--mp4 on") << korvane << QStringList{"--mp4", "on"} << 0 << "：开"
                              << ""
                              << "true";
    QTest::newRow("--mp4=on") << korvane << QStringList{"--mp4=on"} << 0 << "：开"
                              << ""
                              << "true";
    QTest::newRow("--mp4=off") << korvane << QStringList{"--mp4=off"} << 0 << "：关"
                               << ""
                               << "false";
    QTest::newRow("--mp4 and --site together")
        << korvane << QStringList{"--mp4", "on", "--site=lessons.example"} << 0
        << "http://lessons.example"
        << ""
        << "true";
    QTest::newRow("--mp4 with another value") << korvane << QStringList{"--mp4", "yes"} << 2 << ""
                                              << "on or off"
                                              << "";
    QTest::newRow("--mp4 without a value") << korvane << QStringList{"--mp4"} << 1 << ""
                                           << "mp4"
                                           << "";
    QTest::newRow("unknown long option") << korvane << QStringList{"--bogus"} << 1 << ""
                                         << "bogus"
                                         << "";
    QTest::newRow("unknown short option") << korvane << QStringList{"-x"} << 1 << ""
                                          << "'x'"
                                          << "";
    QTest::newRow("unknown option beside --mp4")
        << korvane << QStringList{"--mp4", "on", "--bogus"} << 1 << ""
        << "bogus"
        << "";
    QTest::newRow("stray argument") << korvane << QStringList{"lessons"} << 1 << ""
                                    << "lessons"
                                    << "";
    QTest::newRow("demo site -h") << demo << QStringList{"-h"} << 0 << "--port <N>"
                                  << ""
                                  << "";
    QTest::newRow("demo site --help") << demo << QStringList{"--help"} << 0 << "--exit-with-parent"
                                      << ""
                                      << "";
    QTest::newRow("demo site -v") << demo << QStringList{"-v"} << 0
                                  << "korvane-demo-site " + version << ""
                                  << "";
    QTest::newRow("demo site --version")
        << demo << QStringList{"--version"} << 0 << "korvane-demo-site " + version << ""
        << "";
    QTest::newRow("demo site unknown option") << demo << QStringList{"--bogus"} << 1 << ""
                                              << "bogus"
                                              << "";
    QTest::newRow("demo site stray argument") << demo << QStringList{"8808"} << 1 << ""
                                              << "8808"
                                              << "";
    QTest::newRow("demo site bad port") << demo << QStringList{"--port", "70000"} << 2 << ""
                                        << "70000"
                                        << "";
}

void TestSettings::command_line()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QFETCH(QString, mp4);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const Run r = run(program, arguments, home.path());
    QVERIFY2(r.status == status,
             qPrintable(QStringLiteral("status %1, errors: %2").arg(r.status).arg(r.errors)));
    QVERIFY2(r.output.contains(output), qPrintable(r.output));
    if (errors.isEmpty())
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors));
    else
        QVERIFY2(r.errors.contains(errors), qPrintable(r.errors));
    const QSettings written(settings_file(home), QSettings::IniFormat);
    QCOMPARE(written.value("download/auto_mp4").toString(), mp4);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
