#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>

// A bare HTTP/1.1 server on 127.0.0.1 for what cpp-httplib cannot play: bodies paced by
// the server itself, readers dropped when they stop reading, and one kept-alive connection
// with every further one reset.
class StreamServer {
public:
    struct Options {
        int chunk_bytes = 64 * 1024;  // body sent in chunks of this size...
        int chunk_pause_ms = 0;       // ...with this pause between them
        int drop_idle_reader_ms = 0;  // > 0: close when a send stays blocked this long
        int reply_delay_ms = 0;       // wait before each reply
        bool one_connection = false;  // serve the first connection only, reset the others
    };

    StreamServer();
    ~StreamServer();

    bool start(const Options &options);
    void stop();
    QString url(const QString &path) const;
    void set_file(const QString &path, const QByteArray &bytes);

    int requests() const;         // requests answered
    int resets() const;           // connections reset unserved
    int dropped_readers() const;  // replies cut because the reader stopped reading

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
