#include "nginx_site.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <vector>

namespace {

// A port nothing listens on now; nginx binds it a moment later.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool accepts_connections(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

QString nginx_program()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!found.isEmpty()) return found;
    return QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")) ? QStringLiteral("/usr/sbin/nginx")
                                                                : QString();
}

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

struct NginxSite::Impl {
    QTemporaryDir dir;
    QProcess nginx;
    QString error;
    QString scheme;
    int port = 0;

    QString path(const QString &name) const { return dir.filePath(name); }

    // Runs nginx on the written configuration until it takes connections.
    bool launch(const QString &program)
    {
        nginx.start(program, {"-p", dir.path(), "-c", path("nginx.conf"), "-e", path("error.log")});
        nginx.waitForStarted(5000);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000 && nginx.state() == QProcess::Running) {
            if (accepts_connections(port)) return true;
            QThread::msleep(20);
        }
        error = QString::fromLocal8Bit(nginx.readAllStandardError());
        return false;
    }

    bool make_certificates()
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty()) {
            error = QStringLiteral("openssl is missing (scripts/setup.sh installs it)");
            return false;
        }
        QFile ext(path("ext.cnf"));
        if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
            return false;
        ext.close();
        const bool ok =
            run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                          "/CN=korvane test authority", "-keyout", path("ca.key"), "-out",
                          path("ca.pem")}) &&
            run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                          "-keyout", path("server.key"), "-out", path("server.csr")}) &&
            run(openssl, {"x509", "-req", "-days", "2", "-in", path("server.csr"), "-CA",
                          path("ca.pem"), "-CAkey", path("ca.key"), "-CAcreateserial", "-extfile",
                          path("ext.cnf"), "-out", path("server.pem")});
        if (!ok) error = QStringLiteral("openssl could not make the certificates");
        return ok;
    }

    bool write_config(const Options &o)
    {
        const QString listen = o.http2
                                   ? QStringLiteral(
                                         "listen 127.0.0.1:%1 ssl http2;\n"
                                         "    ssl_certificate %2;\n    ssl_certificate_key %3;\n")
                                         .arg(port)
                                         .arg(path("server.pem"), path("server.key"))
                                   : QStringLiteral("listen 127.0.0.1:%1;\n").arg(port);
        QString server = listen;
        if (o.max_streams > 0)
            server += QStringLiteral("    http2_max_concurrent_streams %1;\n").arg(o.max_streams);
        if (o.rate_bytes > 0) server += QStringLiteral("    limit_rate %1;\n").arg(o.rate_bytes);
        for (const QString &cut : o.cut_off)
            server += QStringLiteral("    location = %1 { return 444; }\n").arg(cut);
        // Requests over the pace wait their turn inside nginx, so a request in flight is
        // in its log for as long as the client kept it outstanding.
        QString pace;
        if (o.requests_per_second > 0) {
            pace = QStringLiteral("  limit_req_zone $server_port zone=pace:1m rate=%1r/s;\n")
                       .arg(o.requests_per_second);
            server += QStringLiteral("    limit_req zone=pace burst=10000;\n");
        }
        // A request counts against busy_beyond while it waits for its connection's turn:
        // nginx counts it first, then hands it to the paced location.
        QString files;
        if (o.busy_beyond > 0) {
            pace += QStringLiteral("  limit_conn_zone $server_port zone=conns:1m;\n");
            files += QStringLiteral("limit_conn conns %1; ").arg(o.busy_beyond);
        }
        if (o.each_connection_per_second > 0) {
            pace += QStringLiteral("  limit_req_zone $connection zone=each:1m rate=%1r/s;\n")
                        .arg(o.each_connection_per_second);
            files += QStringLiteral("try_files /.none @paced; ");
            server += QStringLiteral("    location @paced { limit_req zone=each burst=10000; }\n");
        }
        if (!files.isEmpty()) server += QStringLiteral("    location / { %1}\n").arg(files);
        const QString tmp = path("tmp");
        const QString conf =
            QStringLiteral(
                "worker_processes 1;\ndaemon off;\nmaster_process off;\npid %1;\n"
                "error_log %2 warn;\nevents { worker_connections 256; }\nhttp {\n"
                "  log_format timing '$connection $msec $request_time $server_protocol $status';\n"
                "  access_log %3 timing;\n"
                "  keepalive_requests 100000;\n"
                "  client_body_temp_path %4; proxy_temp_path %4; fastcgi_temp_path %4;\n"
                "  uwsgi_temp_path %4; scgi_temp_path %4;\n"
                "  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
                "%5  server {\n    %6    root %7;\n  }\n}\n")
                .arg(path("nginx.pid"), path("error.log"), path("access.log"), tmp, pace, server,
                     path("www"));
        QFile f(path("nginx.conf"));
        return QDir().mkpath(tmp) && QDir().mkpath(path("www")) && f.open(QIODevice::WriteOnly) &&
               f.write(conf.toUtf8()) > 0;
    }
};

NginxSite::NginxSite() : d(new Impl) {}

NginxSite::~NginxSite() { stop(); }

bool NginxSite::start(const Options &options)
{
    const QString program = nginx_program();
    if (program.isEmpty()) {
        d->error = QStringLiteral("nginx is missing (scripts/setup.sh installs nginx-light)");
        return false;
    }
    if (!d->dir.isValid() || (options.http2 && !d->make_certificates())) return false;
    d->scheme = options.http2 ? QStringLiteral("https") : QStringLiteral("http");
    // The port may be taken between the probe and nginx's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        d->port = free_port();
        if (d->port == 0 || !d->write_config(options)) continue;
        if (d->launch(program)) return true;
        stop();
    }
    QFile log(d->path("error.log"));
    if (log.open(QIODevice::ReadOnly)) d->error += QString::fromUtf8(log.readAll());
    d->error = QStringLiteral("nginx did not start: ") + d->error;
    return false;
}

void NginxSite::stop()
{
    if (d->nginx.state() == QProcess::NotRunning) return;
    d->nginx.terminate();
    if (!d->nginx.waitForFinished(5000)) {
        d->nginx.kill();
        d->nginx.waitForFinished(5000);
    }
}

bool NginxSite::start_again()
{
    const QString program = nginx_program();
    if (program.isEmpty() || d->port == 0) return false;
    stop();
    if (d->launch(program)) return true;
    stop();
    return false;
}

QString NginxSite::error() const { return d->error; }

QString NginxSite::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(d->scheme).arg(d->port).arg(path);
}

QString NginxSite::ca_file() const { return d->path("ca.pem"); }

void NginxSite::set_file(const QString &path, const QByteArray &bytes)
{
    const QString file = d->path("www") + path;
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

NginxSite::Seen NginxSite::seen() const
{
    Seen seen;
    QFile log(d->path("access.log"));
    if (!log.open(QIODevice::ReadOnly)) return seen;
    QSet<QByteArray> connections;
    // Start and end of every request in microseconds; at a tie the end comes first.
    std::vector<std::pair<qint64, int>> edges, served;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 4) continue;
        ++seen.requests;
        connections.insert(f[0]);
        const QString protocol = QString::fromLatin1(f[3]);
        if (!seen.protocols.contains(protocol)) seen.protocols << protocol;
        const qint64 end = qint64(f[1].toDouble() * 1e6);
        const qint64 took = qint64(f[2].toDouble() * 1e6);
        edges.emplace_back(end - took, +1);
        edges.emplace_back(end, -1);
        const int status = f.value(4).toInt();
        if (status == 503) ++seen.refused;
        if (status == 200 || status == 206) {
            served.emplace_back(end - took, +1);
            served.emplace_back(end, -1);
        }
    }
    std::vector<std::pair<qint64, qint64>> spans;  // start, end
    for (size_t i = 0; i + 1 < edges.size(); i += 2)
        spans.emplace_back(edges[i].first, edges[i + 1].first);
    std::sort(spans.begin(), spans.end());
    if (spans.size() > 1)
        for (size_t i = 1; i < spans.size(); ++i)
            if (spans[i].first < spans[1].second) ++seen.with_second;
    std::sort(edges.begin(), edges.end());
    int now = 0;
    for (const auto &edge : edges) seen.peak = std::max(seen.peak, now += edge.second);
    std::sort(served.begin(), served.end());
    now = 0;
    for (const auto &edge : served) seen.peak_served = std::max(seen.peak_served, now += edge.second);
    seen.connections = connections.size();
    return seen;
}
