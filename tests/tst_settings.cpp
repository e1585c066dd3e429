#include <QProcess>
#include <QSettings>
#include <QtTest>

#include "app/app_settings.h"
#include "site/course_site.h"

// The saved course site: the settings class and `korvane --site`.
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
};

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
    QTest::newRow("invalid refused")
        << QStringList{"--site", "http://lessons.example/x"} << 2 << QString();
    QTest::newRow("missing address") << QStringList{"--site"} << 2 << QString();
    QTest::newRow("not alone") << QStringList{"--site", "http://a.example", "-platform", "x"} << 2
                               << QString();
}

void TestSettings::site_option()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, saved);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess korvane;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath("config"));
    // No window may open: no display at all.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    korvane.setProcessEnvironment(env);
    korvane.start(QStringLiteral(KORVANE_BINARY), arguments);
    QVERIFY(korvane.waitForFinished(20000));
    QCOMPARE(korvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(korvane.exitCode(), status);
    const QString output = QString::fromLocal8Bit(korvane.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(korvane.readAllStandardError());
    if (status == 0) {
        QVERIFY2(output.contains(saved), qPrintable(output));
        QVERIFY(errors.isEmpty());
    } else {
        QVERIFY2(errors.contains(QLatin1String("--site")) || errors.contains(arguments.value(1)),
                 qPrintable(errors));
    }
    AppSettings written(home.filePath("config/korvane/korvane.conf"));
    QCOMPARE(written.site(), saved);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
