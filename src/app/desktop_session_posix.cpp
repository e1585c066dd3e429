#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "app/desktop_session.h"

namespace {

const QString app_name = QStringLiteral("korvane");
const QString screensaver = QStringLiteral("org.freedesktop.ScreenSaver");

}  // namespace

struct StayAwake::Hold {
    bool ended = false;
    QDBusUnixFileDescriptor inhibitor;  // logind's: sleep is held off while it is open
    std::optional<uint> cookie;         // the screen saver's

    void give_back()
    {
        inhibitor = QDBusUnixFileDescriptor();
        if (!cookie) return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            screensaver, QStringLiteral("/org/freedesktop/ScreenSaver"), screensaver,
            QStringLiteral("UnInhibit"));
        call << *cookie;
        QDBusConnection::sessionBus().send(call);
        cookie.reset();
    }
};

namespace {

template <typename Reply, typename Done>
void ask(const QDBusConnection &bus, const QDBusMessage &call, Done done)
{
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         done(QDBusPendingReply<Reply>(*w));
                     });
}

void ask_screensaver(const std::shared_ptr<StayAwake::Hold> &hold, const QString &why)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(screensaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       screensaver, QStringLiteral("Inhibit"));
    call << app_name << why;
    ask<uint>(bus, call, [hold](const QDBusPendingReply<uint> &reply) {
        if (reply.isError()) return;
        hold->cookie = reply.value();
        if (hold->ended) hold->give_back();
    });
}

}  // namespace

StayAwake::StayAwake(const QString &why) : hold(std::make_shared<Hold>())
{
    const QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected() ||
        !(system.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        ask_screensaver(hold, why);
        return;
    }
    const QString login = QStringLiteral("org.freedesktop.login1");
    QDBusMessage call = QDBusMessage::createMethodCall(
        login, QStringLiteral("/org/freedesktop/login1"), login + QStringLiteral(".Manager"),
        QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << app_name << why << QStringLiteral("block");
    const std::shared_ptr<Hold> held = hold;
    ask<QDBusUnixFileDescriptor>(
        system, call, [held, why](const QDBusPendingReply<QDBusUnixFileDescriptor> &reply) {
            if (reply.isError()) {
                // No logind here (or it refused): the session may still offer its own.
                if (!held->ended) ask_screensaver(held, why);
                return;
            }
            held->inhibitor = reply.value();
            if (held->ended) held->give_back();
        });
}

StayAwake::~StayAwake()
{
    hold->ended = true;
    hold->give_back();
}

void notify_desktop(const QString &summary, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                       service, QStringLiteral("Notify"));
    call << app_name << uint(0) << app_name << summary << body << QStringList() << QVariantMap()
         << int(-1);
    bus.send(call);
}
