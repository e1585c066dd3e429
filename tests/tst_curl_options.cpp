#include <curl/curl.h>

#include <QtTest>
#include <cstdarg>

#include "fakesite/fake_site.h"
#include "net/curl_loop.h"
#include "net/job.h"
#include "net/transfer.h"

// This program is linked with curl_easy_setopt and curl_multi_setopt wrapped (ld --wrap):
// one chosen option fails, as it would on a libcurl that lacks it.
namespace {

int failing_easy = -1;  // the option, or none
int failing_multi = -1;

}  // namespace

extern "C" {
CURLcode __real_curl_easy_setopt(CURL *handle, CURLoption option, ...);
CURLMcode __real_curl_multi_setopt(CURLM *handle, CURLMoption option, ...);

// Every option value is a long, a curl_off_t or a pointer: one machine word, passed alike.
CURLcode __wrap_curl_easy_setopt(CURL *handle, CURLoption option, ...)
{
    va_list args;
    va_start(args, option);
    void *value = va_arg(args, void *);
    va_end(args);
    if (int(option) == failing_easy) return CURLE_UNKNOWN_OPTION;
    return __real_curl_easy_setopt(handle, option, value);
}

CURLMcode __wrap_curl_multi_setopt(CURLM *handle, CURLMoption option, ...)
{
    va_list args;
    va_start(args, option);
    void *value = va_arg(args, void *);
    va_end(args);
    if (int(option) == failing_multi) return CURLM_UNKNOWN_OPTION;
    return __real_curl_multi_setopt(handle, option, value);
}
}

Q_DECLARE_METATYPE(CURLoption)
Q_DECLARE_METATYPE(CURLMoption)

// An option that a safety rule rests on, refused by libcurl, refuses the transfer: nothing
// goes out without it. Others only cost speed.
class TestCurlOptions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        net::global_init();
        QVERIFY(site.start());
        site.set_page("/page", "<html><body>page</body></html>");
    }
    void cleanup()
    {
        failing_easy = -1;
        failing_multi = -1;
    }

    void easy_option_refused_data()
    {
        QTest::addColumn<CURLoption>("option");
        QTest::addColumn<bool>("ranged");
        QTest::addColumn<bool>("refused");
        const auto rule = [](const char *name, CURLoption option, bool ranged = false) {
            QTest::newRow(name) << option << ranged << true;
        };
        rule("CURLOPT_PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR);
        rule("CURLOPT_REDIR_PROTOCOLS_STR", CURLOPT_REDIR_PROTOCOLS_STR);
        rule("CURLOPT_MAXREDIRS", CURLOPT_MAXREDIRS);
        rule("CURLOPT_HTTP09_ALLOWED", CURLOPT_HTTP09_ALLOWED);
        rule("CURLOPT_CONNECTTIMEOUT_MS", CURLOPT_CONNECTTIMEOUT_MS);
        rule("CURLOPT_SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER);
        rule("CURLOPT_SSL_VERIFYHOST", CURLOPT_SSL_VERIFYHOST);
        rule("CURLOPT_WRITEFUNCTION", CURLOPT_WRITEFUNCTION);
        rule("CURLOPT_PREREQFUNCTION", CURLOPT_PREREQFUNCTION);
        rule("CURLOPT_OPENSOCKETFUNCTION", CURLOPT_OPENSOCKETFUNCTION);
        rule("CURLOPT_MAXFILESIZE_LARGE", CURLOPT_MAXFILESIZE_LARGE);
        rule("CURLOPT_RANGE", CURLOPT_RANGE, true);
        QTest::newRow("receive buffer size: goes on") << CURLOPT_BUFFERSIZE << false << false;
        QTest::newRow("HTTP version: goes on") << CURLOPT_HTTP_VERSION << false << false;
    }

    void easy_option_refused()
    {
        QFETCH(CURLoption, option);
        QFETCH(bool, ranged);
        QFETCH(bool, refused);
        failing_easy = int(option);
        site.reset_counters();
        net::Request request(site.url("/page"));
        if (ranged) request.range_offset = 0;
        net::SegmentSession session;
        const net::Result fetched = session.fetch(request);
        const net::Result page = ranged ? fetched : net::get_page(site.url("/page"));
        if (!refused) {
            QVERIFY2(fetched.ok() && page.ok(), qPrintable(fetched.reason + page.reason));
            return;
        }
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        for (const net::Result &r : {fetched, page}) {
            QVERIFY(!r.ok());
            QCOMPARE(r.reason, QStringLiteral("transfer could not start: libcurl refused ") + name);
        }
        QCOMPARE(site.hits("/page"), 0);
    }

    void multi_option_refused_data()
    {
        QTest::addColumn<CURLMoption>("option");
        QTest::newRow("CURLMOPT_SOCKETFUNCTION") << CURLMOPT_SOCKETFUNCTION;
        QTest::newRow("CURLMOPT_TIMERFUNCTION") << CURLMOPT_TIMERFUNCTION;
        QTest::newRow("CURLMOPT_MAX_HOST_CONNECTIONS") << CURLMOPT_MAX_HOST_CONNECTIONS;
    }

    void multi_option_refused()
    {
        QFETCH(CURLMoption, option);
        failing_multi = int(option);
        net::CurlLoop loop;
        loop.set_max_host_connections(6);
        net::Job job(net::Kind::page, site.url("/page").toUtf8());
        job.to_buffer(1024);
        QVERIFY(job.valid());
        QVERIFY(!loop.valid());
        QVERIFY(!loop.start(&job));
        QCOMPARE(loop.cannot_start(job),
                 QStringLiteral("transfer could not start: libcurl refused ") +
                     QString::fromLatin1(QTest::currentDataTag()));
    }

private:
    FakeSite site;
};

QTEST_GUILESS_MAIN(TestCurlOptions)
#include "tst_curl_options.moc"
