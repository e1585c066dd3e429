#include <windows.h>
// sddl.h needs the basic types first.
#include <sddl.h>

#include <QDataStream>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <vector>

#include "app/single_instance.h"

namespace {

// The running window answers at once and does the work afterwards; a start that hears
// nothing for this long opens its own window instead.
constexpr int answer_wait_ms = 10000;
// Both sides open with it: a server of that name that says anything else is no korvane.
const QByteArray greeting = QByteArrayLiteral("korvane instance 1");
// A start's options fit in far less; more is no start of ours.
constexpr qint64 most_request_bytes = 64 * 1024;

QString user_sid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return QString();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    QString sid;
    LPWSTR text = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &text)) {
        sid = QString::fromWCharArray(text);
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

QString session_suffix()
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const QString sid = user_sid();
    return (sid.isEmpty() ? qEnvironmentVariable("USERNAME") : sid) + QLatin1Char('-') +
           QString::number(session);
}

QDataStream &versioned(QDataStream &stream)
{
    stream.setVersion(QDataStream::Qt_5_15);
    return stream;
}

}  // namespace

QString SingleInstance::server_name()
{
    static const QString name = QStringLiteral("korvane-") + session_suffix();
    return name;
}

SingleInstance::SingleInstance(Handler handler, QObject *parent)
    : QObject(parent), handler(std::move(handler))
{
}

SingleInstance::~SingleInstance() { release(); }

// Pipe names are the machine's, so two starts could each listen on one: a mutex of the
// session (Local\) decides which start is first.
SingleInstance::Claim SingleInstance::claim()
{
    if (session_lock) return Claim::first;
    const std::wstring lock_name = (QStringLiteral("Local\\") + server_name()).toStdWString();
    HANDLE lock = CreateMutexW(nullptr, FALSE, lock_name.c_str());
    if (!lock) return Claim::no_bus;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(lock);
        return Claim::running;
    }
    session_lock = lock;
    server = std::make_unique<QLocalServer>();
    // Only this user may connect.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::take_connections);
    // Should the name be taken by some other program, this start still runs: later ones
    // find it foreign and run on their own.
    server->listen(server_name());
    return Claim::first;
}

void SingleInstance::release()
{
    server.reset();
    if (!session_lock) return;
    CloseHandle(HANDLE(session_lock));
    session_lock = nullptr;
}

void SingleInstance::take_connections()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        // One that never finishes asking is dropped.
        QTimer::singleShot(answer_wait_ms, socket, [socket] { socket->abort(); });
        answer(socket);
    }
}

void SingleInstance::answer(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > most_request_bytes) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    versioned(in).startTransaction();
    QByteArray hello;
    QString site, mp4;
    bool go_on = false;
    in >> hello >> site >> mp4 >> go_on;
    if (!in.commitTransaction()) return;  // the rest is on its way
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    if (hello != greeting) {
        socket->abort();
        return;
    }
    QString said;
    const bool taken = !handler || handler(site, mp4, go_on, &said);
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    versioned(out) << greeting << taken << said;
    socket->write(reply);
    // Closes once the reply is out.
    socket->disconnectFromServer();
}

SingleInstance::Handover SingleInstance::hand_over(const QString &site, const QString &mp4,
                                                   bool go_on)
{
    Handover h;
    QLocalSocket socket;
    socket.connectToServer(server_name());
    if (!socket.waitForConnected(answer_wait_ms)) return h;
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    versioned(out) << greeting << site << mp4 << go_on;
    socket.write(request);

    // Our reply opens with the greeting; any other first bytes are some other program's.
    QByteArray head;
    QDataStream head_out(&head, QIODevice::WriteOnly);
    versioned(head_out) << greeting;
    const QDeadlineTimer deadline(answer_wait_ms);
    QDataStream in(&socket);
    versioned(in);
    bool foreign = false;
    for (;;) {
        const QByteArray first = socket.peek(head.size());
        if (!head.startsWith(first)) {
            foreign = true;
            break;
        }
        in.startTransaction();
        QByteArray hello;
        bool taken = false;
        QString said;
        in >> hello >> taken >> said;
        if (in.commitTransaction()) {
            h.outcome = taken ? Handover::Outcome::done : Handover::Outcome::refused;
            h.said = said;
            return h;
        }
        const qint64 had = socket.bytesAvailable();
        const bool more = socket.state() == QLocalSocket::ConnectedState &&
                          !deadline.hasExpired() &&
                          socket.waitForReadyRead(int(deadline.remainingTime()));
        if (!more && socket.bytesAvailable() == had) break;
    }
    // Silent, or gone meanwhile without a word: this start goes on alone.
    if (!foreign) return h;
    h.outcome = Handover::Outcome::foreign;
    h.said = QStringLiteral(
                 "korvane: the local server %1 is held by a program that is not korvane; this "
                 "start goes on by itself")
                 .arg(server_name());
    return h;
}
