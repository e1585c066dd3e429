// The demo site at its home-line pace still speaks plain HTTP on a kept-alive connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QtTest>

#include "demo_content.h"
#include "fakesite/fake_site.h"

namespace {

// One client connection, read and written whole, with a bound on every wait.
class Connection {
public:
    explicit Connection(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(quint16(port));
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0;
    }
    ~Connection() { ::close(fd); }

    bool connected = false;

    bool send(const QByteArray &bytes)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    }

    // The head up to its blank line; whatever came after it stays for the body.
    QByteArray head()
    {
        while (!pending.contains("\r\n\r\n"))
            if (!fill()) return QByteArray();
        const int end = pending.indexOf("\r\n\r\n") + 4;
        const QByteArray h = pending.left(end);
        pending.remove(0, end);
        return h;
    }
    QByteArray body(int length)
    {
        while (pending.size() < length)
            if (!fill()) break;
        const QByteArray b = pending.left(length);
        pending.remove(0, length);
        return b;
    }
    // Bytes received past the last body read, those waiting on the socket included.
    int extra()
    {
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) pending.append(buffer, int(n));
        return pending.size();
    }

private:
    bool fill()
    {
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, int(n));
        return true;
    }
    int fd = -1;
    QByteArray pending;
};

int content_length(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n'))
        if (line.toLower().startsWith("content-length:")) return line.mid(15).trimmed().toInt();
    return -1;
}

}  // namespace

class TestDemoPace : public QObject {
    Q_OBJECT

private slots:
    void ranges_on_one_connection_data()
    {
        QTest::addColumn<bool>("paced");
        QTest::addColumn<QList<QPair<int, int>>>("ranges");  // first and last byte
        using R = QList<QPair<int, int>>;
        // The range lesson asks for its segments like this, back to back.
        QTest::newRow("default pace, two ranges back to back")
            << true << R{{0, 18047}, {18048, 35343}};
        QTest::newRow("default pace, a range in the middle, then the end")
            << true << R{{20000, 20099}, {35000, 39999}};
        QTest::newRow("default pace, one chunk exactly") << true << R{{0, 16383}, {16384, 32767}};
        QTest::newRow("fast, two ranges back to back") << false << R{{0, 18047}, {18048, 35343}};
    }

    void ranges_on_one_connection()
    {
        QFETCH(bool, paced);
        using R = QList<QPair<int, int>>;
        QFETCH(R, ranges);
        FakeSite site;
        QVERIFY(site.start());
        // Faster than the home line would keep this test waiting; the chunking is the same.
        if (paced) site.set_rate_limit(demo_home_line_bytes_per_second * 4);
        QByteArray file(40000, '\0');
        for (int i = 0; i < file.size(); ++i) file[i] = char((i * 131 + i / 251) & 0xff);
        site.set_file("/hls/ranged/all.ts", file, "video/mp2t");

        Connection c(site.port());
        QVERIFY(c.connected);
        for (const auto &range : ranges) {
            QVERIFY(c.send(QStringLiteral("GET /hls/ranged/all.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Range: bytes=%1-%2\r\n\r\n")
                               .arg(range.first)
                               .arg(range.second)
                               .toLatin1()));
            const QByteArray head = c.head();
            QVERIFY2(head.startsWith("HTTP/1.1 206"), head.left(64).constData());
            const int length = range.second - range.first + 1;
            QCOMPARE(content_length(head), length);
            QVERIFY(c.body(length) == file.mid(range.first, length));
            // Nothing of the file beyond the range follows on the connection.
            QTest::qWait(50);
            QCOMPARE(c.extra(), 0);
        }
        QCOMPARE(site.connections(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDemoPace)
#include "tst_demo_pace.moc"
