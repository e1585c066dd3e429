#include "app/demo_launcher.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include "site/course_site.h"

namespace {

const QString program_name = QStringLiteral("korvane-demo-site");
const QString installed_program = QStringLiteral("/usr/bin/korvane-demo-site");
// The first start reads the demo media; a loaded machine may take a while.
constexpr int ready_wait_ms = 20000;
constexpr int connect_wait_ms = 500;
constexpr int stop_wait_ms = 5000;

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

bool DemoLauncher::answering() const
{
    const QUrl url(site_address);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(url.port(80)));
    // The demo site only ever listens on a loopback address; anything else counts as taken.
    if (inet_pton(AF_INET, url.host().toLatin1().constData(), &peer.sin_addr) != 1) return true;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = poll(&p, 1, connect_wait_ms) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return connected;
}

bool DemoLauncher::running() const
{
    return process && process->state() != QProcess::NotRunning;
}

bool DemoLauncher::start(QString *why)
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
    process->setArguments({QStringLiteral("--port"), QString::number(QUrl(site_address).port(80)),
                           QStringLiteral("--exit-with-parent")});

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
    if (ready && running()) return true;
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
