#include "app/demo_launcher.h"

#include <windows.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "app/demo_probe.h"

using namespace demo_probe;

namespace {

// Runs the events until done holds, the socket fails or the deadline passes: Qt's blocking
// waits may fail at random on Windows, its signals do not.
bool wait_for(QTcpSocket &socket, const QDeadlineTimer &deadline, const std::function<bool()> &done)
{
    if (done()) return true;
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    const auto check = [&] {
        if (done()) loop.quit();
    };
    QObject::connect(&socket, &QTcpSocket::connected, &loop, check);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, check);
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, check);
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(int(qMax<qint64>(deadline.remainingTime(), 0)), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done();
}

enum class Reached { refused, connected, not_loopback };

// Connects the socket to the address; the demo site never listens but on loopback IPv4.
Reached connect_to(QTcpSocket &socket, const QString &address)
{
    const QUrl url(address);
    const QHostAddress host(url.host());
    if (host.protocol() != QAbstractSocket::IPv4Protocol) return Reached::not_loopback;
    socket.connectToHost(host, quint16(url.port(80)));
    const bool up = wait_for(socket, QDeadlineTimer(connect_wait_ms), [&socket] {
        return socket.state() == QAbstractSocket::ConnectedState;
    });
    return up ? Reached::connected : Reached::refused;
}

// The whole reply to a GET of the marker, as far as it came within the wait.
QByteArray ask_marker(QTcpSocket &socket, const QString &address)
{
    const QDeadlineTimer deadline(marker_wait_ms);
    socket.write(marker_request(address));
    if (!wait_for(socket, deadline, [&socket] { return socket.bytesToWrite() == 0; }))
        return QByteArray();
    QByteArray reply;
    const auto take = [&] {
        reply += socket.read(most_reply_bytes - reply.size());
        return reply.size() >= most_reply_bytes ||
               socket.state() != QAbstractSocket::ConnectedState;
    };
    while (!take() && !deadline.hasExpired()) wait_for(socket, deadline, take);
    return reply;
}

}  // namespace

bool DemoLauncher::answering() const
{
    QTcpSocket socket;
    return connect_to(socket, site_address) != Reached::refused;
}

DemoLauncher::Found DemoLauncher::look() const
{
    QTcpSocket socket;
    switch (connect_to(socket, site_address)) {
        case Reached::refused:
            return Found::nothing;
        case Reached::not_loopback:
            return Found::other_program;
        case Reached::connected:
            break;
    }
    return is_marker_reply(ask_marker(socket, site_address)) ? Found::demo_site
                                                             : Found::other_program;
}

void demo_probe::end_with_this_program(const QProcess &process)
{
    // One job for every demo site this program starts; its handle is closed by the system
    // when this program ends, and the job's programs with it.
    static const HANDLE job = [] {
        const HANDLE j = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (j && !SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits,
                                          sizeof limits)) {
            CloseHandle(j);
            return HANDLE(nullptr);
        }
        return j;
    }();
    if (!job || process.processId() == 0) return;
    const HANDLE child =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
    if (!child) return;
    AssignProcessToJobObject(job, child);
    CloseHandle(child);
}
