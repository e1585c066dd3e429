#include "app/demo_launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <cerrno>

#include "site/course_site.h"
#include "site/demo_marker.h"

namespace {

const QString program_name = QStringLiteral("korvane-demo-site");
const QString installed_program = QStringLiteral("/usr/bin/korvane-demo-site");
// The first start reads the demo media; a loaded machine may take a while.
constexpr int ready_wait_ms = 20000;
constexpr int connect_wait_ms = 500;
constexpr int marker_wait_ms = 2000;
constexpr int stop_wait_ms = 5000;
constexpr int most_reply_bytes = 4096;

bool executable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

DemoLauncher::DemoLauncher()
    : site_address(QString::fromLatin1(site::default_base_url)),
      program_path(find_program(QCoreApplication::applicationDirPath()))
{
}

DemoLauncher::~DemoLauncher() { stop(); }

QString DemoLauncher::find_program(const QString &dir)
{
    for (const QString &path : {dir + QLatin1Char('/') + program_name,
                                dir + QStringLiteral("/tools/") + program_name, installed_program})
        if (executable(path)) return path;
    return QString();
}

namespace {

// A socket connected to the address, -1 when nothing accepts there, -2 when the address is
// no loopback IPv4 address (the demo site never listens anywhere else).
int connect_to(const QString &address)
{
    const QUrl url(address);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(url.port(80)));
    if (inet_pton(AF_INET, url.host().toLatin1().constData(), &peer.sin_addr) != 1) return -2;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -2;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = poll(&p, 1, connect_wait_ms) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (connected) return fd;
    ::close(fd);
    return -1;
}

// The whole reply to a GET of the marker, as far as it came within the wait.
QByteArray ask_marker(int fd, const QString &address)
{
    const QByteArray request = QByteArray("GET ") + site::demo_marker_path +
                               " HTTP/1.1\r\nHost: " + QUrl(address).authority().toLatin1() +
                               "\r\nConnection: close\r\n\r\n";
    QDeadlineTimer deadline(marker_wait_ms);
    qsizetype sent = 0;
    while (sent < request.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, int(deadline.remainingTime())) != 1) return QByteArray();
        const ssize_t n =
            ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return QByteArray();
        if (n > 0) sent += n;
    }
    QByteArray reply;
    char buffer[1024];
    while (reply.size() < most_reply_bytes && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(deadline.remainingTime())) != 1) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        reply.append(buffer, int(n));
    }
    return reply;
}

bool is_marker_reply(const QByteArray &reply)
{
    const int body = reply.indexOf("\r\n\r\n");
    if (body < 0) return false;
    const QByteArray status = reply.left(reply.indexOf("\r\n"));
    return (status.startsWith("HTTP/1.1 200 ") || status.startsWith("HTTP/1.0 200 ")) &&
           reply.mid(body + 4) == site::demo_marker_body;
}

}  // namespace

bool DemoLauncher::answering() const
{
    const int fd = connect_to(site_address);
    if (fd >= 0) ::close(fd);
    return fd != -1;
}

DemoLauncher::Found DemoLauncher::look() const
{
    const int fd = connect_to(site_address);
    if (fd == -1) return Found::nothing;
    if (fd == -2) return Found::other_program;
    const bool marker = is_marker_reply(ask_marker(fd, site_address));
    ::close(fd);
    return marker ? Found::demo_site : Found::other_program;
}

bool DemoLauncher::running() const { return process && process->state() != QProcess::NotRunning; }

bool DemoLauncher::start(QString *why, bool any_port)
{
    stop();
    if (program_path.isEmpty() || !executable(program_path)) {
        *why = QStringLiteral("找不到 ") + program_name;
        return false;
    }
    process = std::make_unique<QProcess>();
    // Its errors reach the console as they are; its first line says it serves.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setProgram(program_path);
    const int port = any_port ? 0 : QUrl(site_address).port(80);
    process->setArguments(
        {QStringLiteral("--port"), QString::number(port), QStringLiteral("--exit-with-parent")});

    QEventLoop wait;
    QByteArray said;
    bool ready = false;
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, &wait, [&] {
        said += process->readAllStandardOutput();
        if (said.contains('\n')) {
            ready = true;
            wait.quit();
        }
    });
    QObject::connect(process.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     &wait, &QEventLoop::quit);
    QObject::connect(process.get(), &QProcess::errorOccurred, &wait, &QEventLoop::quit);
    QTimer::singleShot(ready_wait_ms, &wait, &QEventLoop::quit);
    process->start(QIODevice::ReadOnly);
    wait.exec();
    process->disconnect(&wait);
    if (ready && running()) {
        // Its first line names the address it serves.
        static const QRegularExpression served(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)"));
        const QRegularExpressionMatch m = served.match(QString::fromUtf8(said));
        if (m.hasMatch()) {
            site_address = m.captured(1);
            return true;
        }
        if (!any_port) return true;
        *why = QStringLiteral("%1 没有说明它的地址").arg(program_name);
        stop();
        return false;
    }
    if (running())
        *why = QStringLiteral("%1 没有在 %2 秒内就绪").arg(program_name).arg(ready_wait_ms / 1000);
    else if (process->error() == QProcess::FailedToStart)
        *why = process->errorString();
    else
        *why = QStringLiteral("%1 已退出（状态 %2）").arg(program_name).arg(process->exitCode());
    stop();
    return false;
}

void DemoLauncher::stop()
{
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(stop_wait_ms)) {
            process->kill();
            process->waitForFinished(stop_wait_ms);
        }
    }
    process.reset();
}
