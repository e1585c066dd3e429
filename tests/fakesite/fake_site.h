#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <memory>

// How the fake site answers one path.
struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "text/html; charset=utf-8";
    QByteArray location;        // sent as Location when set (use with a 3xx status)
    int stall_first = 0;        // the first N requests to this path stall: no byte is sent
    int stall_ms = 30000;       // how long a stall lasts at most (released at stop())
    int stall_mid_body = -1;    // >= 0: send this many body bytes, then stall
    int cut_at = -1;            // >= 0: announce the full length, send this many bytes, close
    int cut_first = 0;          // > 0: only the first N requests are cut at cut_at
    int status_first = 0;       // > 0: the first N requests get status and no body, later ones 200
    int drip_ms = 0;            // > 0: send the body one byte per drip_ms
    int delay_ms = 0;           // wait this long before answering (a slow but live server)
    bool held = false;          // wait to answer until release(path) (or stop())
    bool chunked = false;       // send the body chunked, with no length announced
    bool ignore_range = false;  // answer a Range request with the whole body (sent chunked)
    QList<QPair<QByteArray, QByteArray>> headers;  // sent as given, after the usual ones
};

// A course site on 127.0.0.1 with an ephemeral port, for tests and the demo.
class FakeSite {
public:
    FakeSite();
    ~FakeSite();  // stops the server, releasing stalled handlers

    // Routes survive a restart; counters start from zero.
    bool start(int port = 0, const QString &host = QStringLiteral("127.0.0.1"));
    void stop();
    int port() const;
    QString base_url() const;  // "http://127.0.0.1:PORT"
    QString url(const QString &path) const;

    void set(const QString &path, const Reply &reply);
    void set_page(const QString &path, const QByteArray &html);
    void set_file(const QString &path, const QByteArray &bytes, const QByteArray &type);
    void remove(const QString &path);  // then 404
    // Lets the requests to a held path be answered, those waiting and those to come.
    void release(const QString &path);

    int hits(const QString &path) const;
    // Request headers of the last request to path (names as sent).
    QMap<QByteArray, QByteArray> last_headers(const QString &path) const;
    // The Range header of every request to path, in the order they came (empty: none).
    QList<QByteArray> ranges_asked(const QString &path) const;
    int connections() const;  // TCP connections accepted so far
    // Every body goes out at most this fast on each connection, like a home line; 0: no limit.
    void set_rate_limit(qint64 bytes_per_second);
    int peak_requests() const;  // most requests being answered at one time
    void reset_counters();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
