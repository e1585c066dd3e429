#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

// nginx on 127.0.0.1 serving files over HTTPS with HTTP/2 (certificate from an authority
// made for it, which the program is pointed at) or over plain HTTP/1.1. Its access log
// tells afterwards how many requests overlapped, and on how many connections.
class NginxSite {
public:
    struct Options {
        bool http2 = true;            // HTTPS with HTTP/2; false: plain HTTP/1.1
        int max_streams = 0;          // > 0: SETTINGS_MAX_CONCURRENT_STREAMS it announces
        int requests_per_second = 0;  // > 0: requests answered at this pace, the rest wait
        // > 0: each connection answers this many requests a second, the rest wait: a host
        // far away, where every further connection carries more.
        int each_connection_per_second = 0;
        int busy_beyond = 0;          // > 0: requests beyond this many at once get a 503
        // Requests for these paths are cut off unanswered: a reset stream (RST_STREAM) over
        // HTTP/2, a closed connection over HTTP/1.1.
        QStringList cut_off;
        int rate_bytes = 0;  // > 0: each reply goes out at most this fast (bytes per second)
    };
    // What the log shows of the requests answered so far.
    struct Seen {
        int requests = 0;
        int connections = 0;  // distinct connections that carried them
        int peak = 0;         // most requests being answered at one time
        int peak_served = 0;  // the same, counting only those answered with 200 or 206
        int refused = 0;      // answered with 503
        // Requests begun before the second one (by its start) had its answer: those that
        // went out together with the first after a request that came alone.
        int with_second = 0;
        QStringList protocols;  // distinct protocols of the requests ("HTTP/2.0", ...)
    };

    NginxSite();
    ~NginxSite();

    // False with error() telling why (nginx or openssl missing, no port, nginx failed).
    bool start(const Options &options);
    void stop();
    // Starts it again after a stop, on the same port and with the same files.
    bool start_again();
    QString error() const;
    QString url(const QString &path) const;
    QString ca_file() const;  // the authority the server's certificate chains to
    void set_file(const QString &path, const QByteArray &bytes);
    Seen seen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
