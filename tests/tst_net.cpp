/*
 * Checks net's page and segment transfers against local fake servers. Before each test, and before
 * each data row, init starts the site with the same set of replies and shortens the transfer
 * limits; cleanup undoes both. Failure rows give a path plus the expected outcome and a fragment
 * of the reason, and target turns the path into an address once the site is up. Segment tests also
 * read the written file back, and several fetch again through the same session to show that a
 * failed or aborted transfer leaves it usable.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "fakesite/fake_site.h"
#include "fakesite/stream_server.h"
#include "net/transfer.h"

// Lets net::Outcome be a test data column for addColumn and QFETCH. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(net::Outcome)

namespace {

// The same size gives the same bytes on every call, so a test can build its expected content
// afresh. The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, while byte 256 is
// (1792 + 1) & 0xff = 1. Lost, repeated or shifted blocks therefore show up in a comparison.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);  // zero bytes included, no short period
    return bytes;
}

// A file that cannot be opened yields a marker instead of nothing, so a check for an empty file
// fails when the file is missing.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The file at path opened for a transfer to write into, closed with the statement.
class Opened {
public:
    // There is no O_TRUNC, so earlier content stays and the transfer itself has to deal with it.
    // When the open fails, fd is -1 and is passed on as it is; the "unwritable target" row depends
    // on that.
    explicit Opened(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
    }
    ~Opened()
    {
        if (fd >= 0) ::close(fd);
    }
    // Lets a temporary be passed straight to a fetch: it lives until the full statement ends, so
    // the descriptor is open for the whole transfer and closed before the file is read back.
    operator int() const { return fd; }

private:
    // Being const it cannot be reassigned, so the descriptor closed at the end is the one that was
    // opened.
    const int fd;
};

}  // namespace

// QtTest runs the private slots as tests, except the init and cleanup hooks; a slot whose name
// ends in _data supplies the rows for the slot it is named after.
class TstNet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void page_body_and_headers();
    void page_redirect_followed();
    void page_failures_data();
    void page_failures();
    void fetch_writes_exact_bytes_over_longer_file();
    void session_keeps_one_connection();
    void fetch_failures_data();
    void fetch_failures();
    void ranged_fetch_data();
    void ranged_fetch();
    void retry_after_data();
    void retry_after();
    void pump_runs_during_slow_transfer();
    void pump_false_aborts();
    void is_http_url_data();
    void is_http_url();

private:
    QString target(const QString &where) const;

    FakeSite site;
    // Set once in initTestCase and used for rows that say "@closed".
    QString closed_url;
    // The limits in force before init changed them, put back by cleanup.
    net::Limits saved;
};

void TstNet::initTestCase()
{
    net::global_init();
    // The address is taken while this server still runs; stopping it frees the port, so a
    // connection there is refused.
    FakeSite gone;
    QVERIFY(gone.start());
    closed_url = gone.url(QStringLiteral("/page"));
    gone.stop();  // nothing listens on that port any more
}

void TstNet::init()
{
    // Must be read before set_limits below, or cleanup would restore the shortened values.
    saved = net::limits();
    net::Limits l;
    l.connect_timeout_ms = 2000;
    // Long enough for the 40 ms drip replies to get through, short enough that the stall rows end
    // quickly.
    l.stall_ms = 400;
    // Applies to pages only: /big, at 100 KiB, must be refused by get_page, while the 300 KiB
    // /seg.ts must still arrive through a session.
    l.max_page_bytes = 64 * 1024;
    net::set_limits(l);

    QVERIFY(site.start());
    site.set_page("/page", "<html><body>你好</body></html>");
    site.set_file("/seg.ts", pattern(300 * 1024), "video/mp2t");

    Reply r;
    r.status = 500;
    r.body = "server broke";
    site.set("/error", r);

    r = Reply();
    r.status = 302;
    r.location = "/page";
    site.set("/moved", r);
    // Redirects to itself, so following it can end only by giving up.
    r.location = "/loop";
    site.set("/loop", r);
    r.location = "file:///etc/passwd";
    site.set("/to-file", r);

    r = Reply();
    r.body = pattern(5000);
    // The client is promised 5000 bytes and gets fewer, which must count as a failure despite
    // status 200.
    r.cut_at = 1000;
    site.set("/cut", r);

    r = Reply();
    r.body = pattern(5000);
    r.stall_first = 1;
    site.set("/stall-head", r);

    r = Reply();
    r.body = pattern(5000);
    r.stall_mid_body = 2000;
    site.set("/stall-body", r);

    r = Reply();
    r.body = QByteArray(100 * 1024, 'x');
    site.set("/big", r);
    // A chunked reply announces no length, so the cap has to be enforced while the body arrives.
    r.chunked = true;
    site.set("/big-chunked", r);
}

// QtTest calls this after a failed test too, so the next one still starts from the original
// limits.
void TstNet::cleanup()
{
    site.stop();
    net::set_limits(saved);
}

// Data functions run while the site is not started, so rows cannot hold its address. A leading
// slash means a path on the site; anything else, such as "" or an ftp address, is passed on
// unchanged.
QString TstNet::target(const QString &where) const
{
    if (where == QLatin1String("@closed")) return closed_url;
    return where.startsWith(QLatin1Char('/')) ? site.url(where) : where;
}

void TstNet::page_body_and_headers()
{
    const net::Headers headers = {{"User-Agent", "korvane-test/1"}, {"Accept", "text/html"}};
    const net::Result r = net::get_page(site.url("/page"), headers);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(r.status, 200L);
    QCOMPARE(QString::fromUtf8(r.body), QStringLiteral("<html><body>你好</body></html>"));
    QCOMPARE(r.final_url, site.url("/page"));
    QCOMPARE(r.content_type, QByteArray("text/html; charset=utf-8"));
    QVERIFY(r.reason.isEmpty());

    const auto seen = site.last_headers("/page");
    QCOMPARE(seen.value("User-Agent"), QByteArray("korvane-test/1"));
    QCOMPARE(seen.value("Accept"), QByteArray("text/html"));
}

void TstNet::page_redirect_followed()
{
    const net::Result r = net::get_page(site.url("/moved"));
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(r.final_url, site.url("/page"));
    QVERIFY(r.body.contains("<body>"));
    // One request per hop. An earlier test also fetched /page, so these counts must not carry over
    // between tests.
    QCOMPARE(site.hits("/moved"), 1);
    QCOMPARE(site.hits("/page"), 1);
}

void TstNet::page_failures_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<net::Outcome>("outcome");
    // 0 where no response headers were received.
    QTest::addColumn<long>("status");
    QTest::addColumn<QString>("reason");

    const auto failed = net::Outcome::failed;
    QTest::newRow("unknown page is 404") << "/nowhere" << failed << 404L << "HTTP 404";
    QTest::newRow("server error 500") << "/error" << failed << 500L << "HTTP 500";
    // The status stays that of the last response received, here the redirect itself.
    QTest::newRow("redirect loop") << "/loop" << failed << 302L << "redirect";
    QTest::newRow("redirect to file://") << "/to-file" << failed << 302L << "http";
    QTest::newRow("body cut short") << "/cut" << failed << 200L << "shorter";
    QTest::newRow("page over the cap") << "/big" << failed << 200L << "too large";
    QTest::newRow("chunked page over the cap") << "/big-chunked" << failed << 200L << "too large";
    QTest::newRow("stall before headers")
        << "/stall-head" << net::Outcome::timed_out << 0L << "timed out";
    // Unlike the row above, the headers did arrive, so the status is known.
    QTest::newRow("stall mid-body")
        << "/stall-body" << net::Outcome::timed_out << 200L << "timed out";
    QTest::newRow("nothing listening") << "@closed" << failed << 0L << "refused";
    QTest::newRow("empty address") << "" << failed << 0L << "empty";
    QTest::newRow("ftp address") << "ftp://127.0.0.1/x" << failed << 0L << "http";
}

void TstNet::page_failures()
{
    QFETCH(QString, where);
    QFETCH(net::Outcome, outcome);
    QFETCH(long, status);
    QFETCH(QString, reason);

    const net::Result r = net::get_page(target(where));
    // Compared as int so that a mismatch prints both values.
    QCOMPARE(int(r.outcome), int(outcome));
    QCOMPARE(r.status, status);
    QVERIFY2(r.reason.contains(reason, Qt::CaseInsensitive), qPrintable(r.reason));
    // Holds even where bytes did arrive, as with the error page or the cut body: a failure hands
    // over no partial content.
    QVERIFY(r.body.isEmpty());
}

void TstNet::fetch_writes_exact_bytes_over_longer_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("seg.ts");
    const Opened file(path);
    // An earlier attempt left more than the segment, and the descriptor at its end.
    const QByteArray earlier(400 * 1024, 'o');
    // The fetch must both start at offset 0 and cut the file. Appending would leave 700 KiB, and
    // overwriting without a cut would leave 100 KiB of 'o' at the end.
    QCOMPARE(::write(file, earlier.constData(), size_t(earlier.size())), ssize_t(earlier.size()));
    net::SegmentSession session;
    const net::Result r = session.fetch_to_file(site.url("/seg.ts"), file);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(r.final_url, site.url("/seg.ts"));
    QCOMPARE(read_all(path), pattern(300 * 1024));
}

void TstNet::session_keeps_one_connection()
{
    QTemporaryDir dir;
    site.set_file("/small.ts", "tiny", "video/mp2t");
    net::SegmentSession session;
    // Even rounds fetch the large file and odd ones the small, so the connection is reused across
    // bodies of different size.
    for (int i = 0; i < 8; ++i) {
        const QString path = dir.filePath(QStringLiteral("s%1.ts").arg(i));
        const QString url = site.url(i % 2 ? "/small.ts" : "/seg.ts");
        const net::Result r = session.fetch_to_file(url, Opened(path));
        QVERIFY2(r.ok(), qPrintable(r.reason));
        QCOMPARE(read_all(path), i % 2 ? QByteArray("tiny") : pattern(300 * 1024));
    }
    // Counted on both sides, by the session and by the site.
    QCOMPARE(session.connections_opened(), 1L);
    QCOMPARE(site.connections(), 1);
    // No User-Agent is sent unless the request names one; a missing header reads as empty.
    QCOMPARE(site.last_headers("/seg.ts").value("User-Agent"), QByteArray());
}

void TstNet::fetch_failures_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("file");
    QTest::addColumn<net::Outcome>("outcome");
    QTest::addColumn<QString>("reason");

    const auto failed = net::Outcome::failed;
    QTest::newRow("404 writes no error page") << "/nowhere"
                                              << "a.ts" << failed << "HTTP 404";
    QTest::newRow("500") << "/error"
                         << "a.ts" << failed << "HTTP 500";
    QTest::newRow("body cut short") << "/cut"
                                    << "a.ts" << failed << "shorter";
    QTest::newRow("stall before headers") << "/stall-head"
                                          << "a.ts" << net::Outcome::timed_out << "timed out";
    QTest::newRow("stall mid-body") << "/stall-body"
                                    << "a.ts" << net::Outcome::timed_out << "timed out";
    // The directory "missing" is never created, so the fetch is given descriptor -1.
    QTest::newRow("unwritable target") << "/seg.ts"
                                       << "missing/a.ts" << failed << "cannot write";
    QTest::newRow("nothing listening") << "@closed"
                                       << "a.ts" << failed << "refused";
    QTest::newRow("empty address") << ""
                                   << "a.ts" << failed << "empty";
}

void TstNet::fetch_failures()
{
    QFETCH(QString, where);
    QFETCH(QString, file);
    QFETCH(net::Outcome, outcome);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    net::SegmentSession session;
    const net::Result r = session.fetch_to_file(target(where), Opened(path));
    QCOMPARE(int(r.outcome), int(outcome));
    QVERIFY2(r.reason.contains(reason, Qt::CaseInsensitive), qPrintable(r.reason));
    // The error body must not end up in the segment file. Other failures are not checked, since
    // part of a good body may have been written already.
    if (r.status >= 400) QCOMPARE(read_all(path), QByteArray());

    // The same session must still serve the next fetch (a retry after a time-out).
    const QString next = dir.filePath("next.ts");
    const net::Result again = session.fetch_to_file(site.url("/seg.ts"), Opened(next));
    QVERIFY2(again.ok(), qPrintable(again.reason));
    QCOMPARE(read_all(next), pattern(300 * 1024));
}

void TstNet::ranged_fetch_data()
{
    QTest::addColumn<QString>("where");  // "raw" asks a server that ignores ranges
    // Offset -1 asks for no range, and length -1 for everything from the offset on. Offset 1000
    // with length 500 means bytes 1000 to 1499.
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("expected");  // empty: the request fails
    QTest::addColumn<QString>("reason");

    const QByteArray all = pattern(300 * 1024);
    QTest::newRow("range in the middle")
        << "/seg.ts" << 1000LL << 500LL << all.mid(1000, 500) << "";
    QTest::newRow("range to the end")
        << "/seg.ts" << qint64(all.size() - 100) << -1LL << all.right(100) << "";
    // Delivered as it came: the downloader names what is wrong with a part for a whole.
    QTest::newRow("plain request answered 206")
        << "/partial" << -1LL << -1LL << QByteArray("part of something") << "";
    // The whole file comes back instead of five bytes, so taking it would put the wrong content in
    // place of the part.
    QTest::newRow("ranged request answered 200")
        << "raw" << 10LL << 5LL << QByteArray() << "HTTP 200";
}

void TstNet::ranged_fetch()
{
    QFETCH(QString, where);
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(QByteArray, expected);
    QFETCH(QString, reason);

    Reply partial;
    partial.status = 206;
    partial.body = "part of something";
    site.set("/partial", partial);
    StreamServer raw;
    QVERIFY(raw.start(StreamServer::Options()));
    raw.set_file("/whole.ts", pattern(1000));

    QTemporaryDir dir;
    net::Request request(where == "raw" ? raw.url("/whole.ts") : site.url(where));
    request.range_offset = offset;
    request.range_length = length;
    net::SegmentSession session;
    const net::Result r = session.fetch_to_file(request, Opened(dir.filePath("part.ts")));
    if (expected.isEmpty()) {
        QCOMPARE(int(r.outcome), int(net::Outcome::failed));
        QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
        QCOMPARE(read_all(dir.filePath("part.ts")), QByteArray());
    } else {
        QVERIFY2(r.ok(), qPrintable(r.reason));
        // All succeeding rows expect 206, including the one that asked for no range.
        QCOMPARE(r.status, 206L);
        QCOMPARE(read_all(dir.filePath("part.ts")), expected);
    }
}

void TstNet::retry_after_data()
{
    QTest::addColumn<QByteArray>("value");  // empty: no Retry-After
    QTest::addColumn<qint64>("least_ms");   // -1: none is given
    QTest::addColumn<qint64>("most_ms");
    // HTTP dates have whole seconds: five seconds ahead reads as four to five.
    const QDateTime ahead = QDateTime::currentDateTimeUtc().addSecs(5);
    // HTTP dates use English day and month names, whatever the system locale.
    const QLocale c = QLocale::c();
    // asctime pads the day with a space, so 5 becomes " 5". The padded text goes into the format
    // in quotes to be copied literally.
    const QString asctime_day = QString::number(ahead.date().day()).rightJustified(2, u' ');
    QTest::newRow("none") << QByteArray() << qint64(-1) << qint64(-1);
    QTest::newRow("seconds") << QByteArray("120") << qint64(120000) << qint64(120000);
    // The bounds leave a second on either side of the four to five expected, for the time that
    // passes before the row runs.
    QTest::newRow("IMF date") << c.toString(ahead, "ddd, dd MMM yyyy hh:mm:ss 'GMT'").toLatin1()
                              << qint64(3000) << qint64(6000);
    QTest::newRow("RFC 850 date") << c.toString(ahead, "dddd, dd-MMM-yy hh:mm:ss 'GMT'").toLatin1()
                                  << qint64(3000) << qint64(6000);
    QTest::newRow("asctime date")
        << c.toString(ahead, "ddd MMM '" + asctime_day + "' hh:mm:ss yyyy").toLatin1()
        << qint64(3000) << qint64(6000);
    // A moment already gone gives -1, the same as no header, not a negative wait.
    QTest::newRow("date already past")
        << c.toString(ahead.addDays(-1), "ddd, dd MMM yyyy hh:mm:ss 'GMT'").toLatin1() << qint64(-1)
        << qint64(-1);
    QTest::newRow("not a number nor a date") << QByteArray("soon") << qint64(-1) << qint64(-1);
    // 999999999 seconds is cut to 86400000 ms.
    QTest::newRow("bounded to a day")
        << QByteArray("999999999") << qint64(24 * 3600 * 1000) << qint64(24 * 3600 * 1000);
}

// A busy server's Retry-After, in any form HTTP allows, reaches the caller as a wait.
void TstNet::retry_after()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, least_ms);
    QFETCH(qint64, most_ms);
    Reply busy;
    busy.status = 503;
    busy.body = "busy";
    if (!value.isEmpty()) busy.headers << qMakePair(QByteArray("Retry-After"), value);
    site.set("/busy", busy);
    net::SegmentSession session;
    const net::Result r = session.fetch(net::Request(site.url("/busy")));
    QCOMPARE(r.status, 503L);
    QVERIFY(!r.ok());
    // Equal bounds make this an exact check; -1 for both demands that no wait is reported.
    QVERIFY2(r.retry_after_ms >= least_ms && r.retry_after_ms <= most_ms,
             qPrintable(QString::number(r.retry_after_ms)));
}

void TstNet::pump_runs_during_slow_transfer()
{
    Reply r;
    r.body = pattern(20);
    r.drip_ms = 40;
    site.set("/drip.ts", r);

    QTemporaryDir dir;
    const QString path = dir.filePath("drip.ts");
    int calls = 0;
    net::SegmentSession session;
    const net::Result res = session.fetch_to_file(site.url("/drip.ts"), Opened(path), [&calls] {
        ++calls;
        return true;
    });
    QVERIFY2(res.ok(), qPrintable(res.reason));
    QCOMPARE(read_all(path), pattern(20));
    // How often the callback runs depends on timing, so only a call at all is required.
    QVERIFY(calls > 0);
}

void TstNet::pump_false_aborts()
{
    Reply r;
    r.body = pattern(500);
    r.drip_ms = 40;  // far longer than any test should wait
    site.set("/drip.ts", r);

    QTemporaryDir dir;
    const QString path = dir.filePath("drip.ts");
    int calls = 0;
    net::SegmentSession session;
    const net::Result res =
        session.fetch_to_file(site.url("/drip.ts"), Opened(path), [&calls] { return ++calls < 3; });
    QCOMPARE(int(res.outcome), int(net::Outcome::aborted));
    QCOMPARE(calls, 3);
    QVERIFY(read_all(path).size() < 500);

    // Reuses the same path, so the remains of the aborted transfer must be replaced too.
    const net::Result again = session.fetch_to_file(site.url("/seg.ts"), Opened(path));
    QVERIFY2(again.ok(), qPrintable(again.reason));
    QCOMPARE(read_all(path), pattern(300 * 1024));
}

void TstNet::is_http_url_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("expected");
    QTest::newRow("http with port") << "http://127.0.0.1:8808/a.m3u8" << true;
    QTest::newRow("https upper-case scheme") << "HTTPS://example.org/x" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("relative path") << "/tbkt/index.html" << false;
    // An http scheme alone is not enough; the address must name a host.
    QTest::newRow("no host") << "http:///x" << false;
    QTest::newRow("empty") << "" << false;
}

void TstNet::is_http_url()
{
    QFETCH(QString, url);
    QFETCH(bool, expected);
    QCOMPARE(net::is_http_url(url), expected);
}

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TstNet)
#include "tst_net.moc"
