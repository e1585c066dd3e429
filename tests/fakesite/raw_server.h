#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

// A bare TCP server on 127.0.0.1 that answers every request with a connection reset:
// it reads the request, optionally sends a few bytes, then closes with SO_LINGER {1, 0}.
// cpp-httplib cannot do this: its closes are orderly and read as a cut body.
class RawServer {
public:
    RawServer();
    ~RawServer();

    bool start();
    void stop();
    int port() const;
    QString base_url() const;  // "http://127.0.0.1:PORT"
    QString url(const QString &path) const;

    // Bytes sent after the request and before the reset (for a reset mid-reply).
    void set_preamble(const QByteArray &bytes);
    // Requests read so far.
    int requests() const;

    // A port on 127.0.0.1 that was bound and closed again: nothing listens there.
    static int closed_port();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
