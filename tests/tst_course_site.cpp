#include <unistd.h>

#include <QtTest>
#include <cstdio>

#include "site/course_site.h"

using site::base_url;

class TestCourseSite : public QObject {
    Q_OBJECT

private slots:
    void page_path_data();
    void page_path();
    void valid_base_url_data();
    void valid_base_url();
    void base_url_in_force_data();
    void base_url_in_force();
    void bad_base_url_warns_once_data();
    void bad_base_url_warns_once();
    void base_from_address_data();
    void base_from_address();
    void dropped_user_info_is_told_data();
    void dropped_user_info_is_told();
    void moved_demo_site_data();
    void moved_demo_site();
    void site_url_data();
    void site_url();

    void cleanup()
    {
        qunsetenv("KORVANE_BASE_URL");
        site::set_saved_base_url(QString());
        site::set_demo_moved(QString(), QString());
    }
};

void TestCourseSite::page_path_data()
{
    QTest::addColumn<int>("grade");
    QTest::addColumn<int>("week");
    QTest::addColumn<QString>("expected");

    QTest::newRow("grade 1 grade page") << 1 << 1 << "/tbkt/tbktxx11/index.html";
    QTest::newRow("grade 2 week 5") << 2 << 5 << "/tbkt/tbktxx25/index.html";
    // Grade and week are joined with no separator or zero padding, so grade 3 and week 12 give
    // 312.
    QTest::newRow("grade 3 week 12") << 3 << 12 << "/tbkt/tbktxx312/index.html";
    QTest::newRow("grade 4 week 9") << 4 << 9 << "/tbkt/tbktxx49/index.html";
    QTest::newRow("grade 5 week 20") << 5 << 20 << "/tbkt/tbktxx520/index.html";
    QTest::newRow("grade 6 week 1") << 6 << 1 << "/tbkt/tbktxx61/index.html";
    // Grades 7 to 9 count from 1 again under another prefix: grade 7 week 3 gives 1 then 3, hence
    // 13.
    QTest::newRow("grade 7 is junior 1") << 7 << 3 << "/tbkt/tbktcz13/index.html";
    QTest::newRow("grade 8 week 10") << 8 << 10 << "/tbkt/tbktcz210/index.html";
    QTest::newRow("grade 9 week 18") << 9 << 18 << "/tbkt/tbktcz318/index.html";
    QTest::newRow("grade 10 ignores the week") << 10 << 7 << "/tbkt/yktczzkfx/index.html";
    // Grade 11 is written as 1, so week 15 gives 115. Grades 10 and 12 have one fixed page each,
    // whatever the week.
    QTest::newRow("grade 11 week 1") << 11 << 1 << "/tbkt/tbktgz11/index.html";
    QTest::newRow("grade 11 week 15") << 11 << 15 << "/tbkt/tbktgz115/index.html";
    QTest::newRow("grade 12 ignores the week") << 12 << 3 << "/tbkt/yktgzgkfx/index.html";
    QTest::newRow("no grade yet") << 0 << 1 << QString();
    QTest::newRow("unknown grade") << 13 << 1 << QString();
}

void TestCourseSite::page_path()
{
    QFETCH(int, grade);
    QFETCH(int, week);
    QFETCH(QString, expected);
    // QString equality treats null and empty alike, so the rows without a page accept either.
    QCOMPARE(site::page_path(grade, week), expected);
}

void TestCourseSite::valid_base_url_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("expected");  // null: refused

    QTest::newRow("default") << "http://127.0.0.1:8808"
                             << "http://127.0.0.1:8808";
    QTest::newRow("https, no port") << "https://example.com"
                                    << "https://example.com";
    QTest::newRow("case normalised") << "HTTP://Example.COM:80"
                                     << "http://example.com:80";
    QTest::newRow("IPv6 literal") << "http://[::1]:9000"
                                  << "http://[::1]:9000";
    QTest::newRow("trailing slash") << "http://127.0.0.1:8808/" << QString();
    QTest::newRow("path") << "http://example.com/tbkt" << QString();
    QTest::newRow("query") << "http://example.com?x=1" << QString();
    QTest::newRow("fragment") << "http://example.com#top" << QString();
    QTest::newRow("user info") << "http://user:pw@example.com" << QString();
    QTest::newRow("empty port") << "http://example.com:" << QString();
    QTest::newRow("port zero") << "http://example.com:0" << QString();
    QTest::newRow("port too large") << "http://example.com:70000" << QString();
    QTest::newRow("no scheme") << "127.0.0.1:8808" << QString();
    QTest::newRow("ftp") << "ftp://example.com" << QString();
    QTest::newRow("file") << "file:///etc" << QString();
    QTest::newRow("no host") << "http://" << QString();
    QTest::newRow("backslash") << "http://example.com\\evil" << QString();
    QTest::newRow("surrounding space") << " http://example.com" << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestCourseSite::valid_base_url()
{
    QFETCH(QString, candidate);
    QFETCH(QString, expected);
    const auto got = site::valid_base_url(candidate);
    // Acceptance is compared first, so a wrongly refused address fails here and the value is read
    // only when there is one.
    QCOMPARE(got.has_value(), !expected.isNull());
    if (got) QCOMPARE(*got, expected);
}

void TestCourseSite::base_url_in_force_data()
{
    QTest::addColumn<QString>("environment");  // null: KORVANE_BASE_URL not set
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("expected");
    const QString built_in = QStringLiteral("http://127.0.0.1:8808");
    const QString env = QStringLiteral("http://127.0.0.1:41234");
    const QString saved = QStringLiteral("https://lessons.example:8443");
    QTest::newRow("nothing set: built-in") << QString() << QString() << built_in;
    QTest::newRow("saved only") << QString() << saved << saved;
    QTest::newRow("saved, normalised") << QString() << "HTTP://Lessons.Example"
                                       << "http://lessons.example";
    QTest::newRow("environment only") << env << QString() << env;
    QTest::newRow("environment beats saved") << env << saved << env;
    QTest::newRow("bad environment: saved") << env + "/" << saved << saved;
    QTest::newRow("bad environment, nothing saved") << env + "/" << QString() << built_in;
    QTest::newRow("bad saved: built-in") << QString() << "ftp://lessons.example" << built_in;
    QTest::newRow("bad saved and bad environment") << "x"
                                                   << "http://a/b" << built_in;
    QTest::newRow("empty environment counts as set") << "" << saved << saved;
}

void TestCourseSite::base_url_in_force()
{
    QFETCH(QString, environment);
    QFETCH(QString, saved);
    QFETCH(QString, expected);
    // Only null leaves the variable unset.
    if (!environment.isNull()) qputenv("KORVANE_BASE_URL", environment.toUtf8());
    site::set_saved_base_url(saved);
    QCOMPARE(base_url(), expected);
}

void TestCourseSite::bad_base_url_warns_once_data()
{
    QTest::addColumn<QString>("environment");  // null: KORVANE_BASE_URL not set
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("named");  // each once on standard error
    const QString bad_env = QStringLiteral("http://warn-once.example/path");
    const QString bad_saved = QStringLiteral("ftp://saved-once.example");
    QTest::newRow("bad environment") << bad_env << QString() << QStringList{bad_env};
    QTest::newRow("bad saved") << QString() << bad_saved << QStringList{bad_saved};
    QTest::newRow("both bad") << bad_env + "/2" << bad_saved + "2"
                              << QStringList{bad_saved + "2", bad_env + "/2"};
}

void TestCourseSite::base_from_address_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");  // null: refused
    QTest::addColumn<QString>("reason");    // part of the reason given for a refusal

    QTest::newRow("plain base") << "http://example.org"
                                << "http://example.org"
                                << "";
    QTest::newRow("browser, trailing slash") << "http://example.org/"
                                             << "http://example.org"
                                             << "";
    QTest::newRow("browser, lesson page")
        << "https://Example.org:8443/tbkt/tbktxx11/index.html?x=1#top"
        << "https://example.org:8443"
        << "";
    QTest::newRow("host alone") << "example.org"
                                << "http://example.org"
                                << "";
    QTest::newRow("host and port") << "127.0.0.1:8808"
                                   << "http://127.0.0.1:8808"
                                   << "";
    QTest::newRow("host, port and path") << "localhost:81/tbkt/"
                                         << "http://localhost:81"
                                         << "";
    QTest::newRow("IPv6 with port") << "[::1]:9000"
                                    << "http://[::1]:9000"
                                    << "";
    QTest::newRow("spaces around") << "  http://example.org/  "
                                   << "http://example.org"
                                   << "";
    QTest::newRow("user info dropped") << "http://me:pw@example.org/"
                                       << "http://example.org"
                                       << "";
    QTest::newRow("empty") << "   " << QString() << "没有填写";
    QTest::newRow("no host") << "http:///tbkt/" << QString() << "主机名";
    QTest::newRow("scheme only") << "https://" << QString() << "主机名";
    QTest::newRow("other scheme") << "ftp://example.org/" << QString() << "http://";
    QTest::newRow("file") << "file:///etc/passwd" << QString() << "http://";
    QTest::newRow("space inside") << "http://exa mple.org" << QString() << "空格";
    QTest::newRow("port zero") << "example.org:0" << QString() << "端口";
    QTest::newRow("port too large") << "example.org:70000" << QString() << "端口号";
    QTest::newRow("port one past the largest")
        << "http://example.org:65536/" << QString() << "端口号";
    QTest::newRow("largest port") << "example.org:65535"
                                  << "http://example.org:65535"
                                  << "";
    QTest::newRow("port not a number") << "example.org:80x/" << QString() << "端口号";
    // As a browser reads them: a backslash before the query is a slash.
    QTest::newRow("backslash before user info") << "http://example.org\\@evil.example/"
                                                << "http://example.org"
                                                << "";
    QTest::newRow("backslashes for slashes") << "https:\\\\example.org\\tbkt\\"
                                             << "https://example.org"
                                             << "";
    QTest::newRow("backslash in the query") << "http://example.org/?to=a\\@evil.example"
                                            << "http://example.org"
                                            << "";
    QTest::newRow("empty port, as browsers read it") << "http://example.org:/"
                                                     << "http://example.org"
                                                     << "";
}

void TestCourseSite::base_from_address()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(QString, reason);
    QString why;
    const auto got = site::base_from_address(typed, &why);
    QCOMPARE(got.has_value(), !expected.isNull());
    if (got) {
        QCOMPARE(*got, expected);
        // What the address setting and KORVANE_BASE_URL take.
        QCOMPARE(site::valid_base_url(*got), got);
    } else {
        QVERIFY(!why.isEmpty());
        QVERIFY2(why.contains(reason), qPrintable(why));
    }
}

void TestCourseSite::dropped_user_info_is_told_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("told");
    QTest::newRow("user and password") << "http://me:secret@example.org/" << true;
    QTest::newRow("user alone") << "me@example.org:8080" << true;
    QTest::newRow("none") << "http://example.org/" << false;
    QTest::newRow("an @ behind a backslash is in the path")
        << "http://example.org\\@evil/" << false;
}

void TestCourseSite::dropped_user_info_is_told()
{
    QFETCH(QString, typed);
    QFETCH(bool, told);
    QString why, note;
    const auto got = site::base_from_address(typed, &why, &note);
    QVERIFY2(got, qPrintable(why));
    QVERIFY(!got->contains(u'@'));
    QCOMPARE(note.contains(QStringLiteral("用户名和密码")), told);
}

void TestCourseSite::moved_demo_site_data()
{
    QTest::addColumn<QString>("environment");  // null: KORVANE_BASE_URL not set
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("expected");
    const QString moved = QStringLiteral("http://127.0.0.1:41000");
    QTest::newRow("built-in address") << QString() << QString() << moved;
    QTest::newRow("demo address saved") << QString() << "http://127.0.0.1:8808" << moved;
    QTest::newRow("demo address from the environment")
        << "http://127.0.0.1:8808" << QString() << moved;
    QTest::newRow("another site saved") << QString() << "http://lessons.example"
                                        << "http://lessons.example";
    QTest::newRow("another site from the environment")
        << "http://127.0.0.1:9" << QString() << "http://127.0.0.1:9";
}

void TestCourseSite::moved_demo_site()
{
    QFETCH(QString, environment);
    QFETCH(QString, saved);
    QFETCH(QString, expected);
    if (!environment.isNull()) qputenv("KORVANE_BASE_URL", environment.toUtf8());
    site::set_saved_base_url(saved);
    site::set_demo_moved(QStringLiteral("http://127.0.0.1:8808"),
                         QStringLiteral("http://127.0.0.1:41000"));
    QCOMPARE(base_url(), expected);
    site::set_demo_moved(QString(), QString());
    QCOMPARE(base_url(), environment.isNull() ? (saved.isEmpty() ? "http://127.0.0.1:8808" : saved)
                                              : environment);
}

void TestCourseSite::bad_base_url_warns_once()
{
    QFETCH(QString, environment);
    QFETCH(QString, saved);
    QFETCH(QStringList, named);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray log = QFile::encodeName(dir.filePath("stderr.txt"));

    std::fflush(stderr);
    const int saved_fd = dup(STDERR_FILENO);
    QVERIFY(std::freopen(log.constData(), "w", stderr) != nullptr);
    if (!environment.isNull()) qputenv("KORVANE_BASE_URL", environment.toUtf8());
    site::set_saved_base_url(saved);
    QStringList used;
    for (int i = 0; i < 3; ++i) used << base_url();  // as every page fetch asks
    std::fflush(stderr);
    dup2(saved_fd, STDERR_FILENO);
    close(saved_fd);

    for (const QString &url : used) QCOMPARE(url, QStringLiteral("http://127.0.0.1:8808"));
    QFile file(QString::fromLocal8Bit(log));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> written = file.readAll().split('\n');
    QCOMPARE(written.size(), named.size() + 1);  // the last line's end leaves an empty one
    for (int i = 0; i < named.size(); ++i)
        QVERIFY2(written[i].contains(named[i].toUtf8()), written[i].constData());
}

void TestCourseSite::site_url_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");  // null: refused

    const QString base = QStringLiteral("http://127.0.0.1:8808");
    QTest::newRow("lesson page") << base << "/tbkt/weike/2020/0301.html"
                                 << "http://127.0.0.1:8808/tbkt/weike/2020/0301.html";
    QTest::newRow("query kept") << base << "/a.html?id=3"
                                << "http://127.0.0.1:8808/a.html?id=3";
    QTest::newRow("colon and at inside the path") << base << "/x/:@evil.html"
                                                  << "http://127.0.0.1:8808/x/:@evil.html";
    QTest::newRow("non-ASCII path is encoded") << base << "/课/1.html"
                                               << "http://127.0.0.1:8808/%E8%AF%BE/1.html";
    QTest::newRow("https base") << "https://example.com"
                                << "/x"
                                << "https://example.com/x";
    QTest::newRow("user info trick") << base << "@evil/x" << QString();
    QTest::newRow("protocol-relative") << base << "//evil/x" << QString();
    QTest::newRow("absolute address") << base << "http://evil/x" << QString();
    QTest::newRow("same host, absolute") << base << "http://127.0.0.1:8808/x" << QString();
    QTest::newRow("relative path") << base << "x.html" << QString();
    QTest::newRow("backslash host") << base << "/\\evil" << QString();
    QTest::newRow("backslash later") << base << "/a\\b" << QString();
    QTest::newRow("script link") << base << "javascript:void(0);" << QString();
    QTest::newRow("line break") << base << "/a\r\nHost: evil" << QString();
    QTest::newRow("empty") << base << "" << QString();
    QTest::newRow("port trick") << base << ":9999/x" << QString();
    QTest::newRow("base with a path") << "http://127.0.0.1:8808/tbkt"
                                      << "/x" << QString();
}

void TestCourseSite::site_url()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const auto got = site::site_url(base, path);
    QCOMPARE(got.has_value(), !expected.isNull());
    if (got) QCOMPARE(*got, expected);
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include follows
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCourseSite)
#include "tst_course_site.moc"
