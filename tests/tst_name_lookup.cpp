// A name lookup that never answers, as behind a broken resolver: a stop ends it at once.
// The lookups of this program go through the definition below (the executable's wins over
// the C library's), which holds names under hang_suffix and passes every other on.
#include <dlfcn.h>
#include <netdb.h>

#include <QElapsedTimer>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "net/transfer.h"

using namespace download_fixture;

namespace {

const char hang_suffix[] = ".lookup-hangs.test";
// Long beside every margin below: only a program that waits for the lookup meets it.
constexpr auto hang_for = std::chrono::seconds(20);

std::mutex hang_mutex;
std::condition_variable hang_over;
bool released = false;

bool held(const char *node)
{
    if (!node) return false;
    const size_t n = strlen(node), s = strlen(hang_suffix);
    return n >= s && strcmp(node + n - s, hang_suffix) == 0;
}

void release_lookups()
{
    std::lock_guard<std::mutex> lock(hang_mutex);
    released = true;
    hang_over.notify_all();
}

}  // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (held(node)) {
        std::unique_lock<std::mutex> lock(hang_mutex);
        hang_over.wait_for(lock, hang_for, [] { return released; });
        return EAI_NONAME;
    }
    return real(node, service, hints, res);
}

class TestNameLookup : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase() { net::global_init(); }
    void init()
    {
        begin_case();
        net::Limits l = short_waits(2000);
        // The connect time-out bounds a lookup too: it must not be what ends this one.
        l.connect_timeout_ms = 60000;
        net::set_limits(l);
    }
    void cleanup() { end_case(); }
    void cleanupTestCase() { release_lookups(); }

    // The playlist's transfer is still looking up its host when the batch is stopped.
    void stop_during_a_lookup()
    {
        DownM3u8 d(root);
        QTimer::singleShot(200, [&d] { d.abort(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(
            d.get_m3u8(QStringLiteral("http://site%1/index.m3u8").arg(hang_suffix), "id", "lesson",
                       "grade"),
            DownloadAborted);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(lines, QStringList());
    }
};

QTEST_MAIN(TestNameLookup)
#include "tst_name_lookup.moc"
