#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

#include "app/single_instance.h"

const QString SingleInstance::service = QStringLiteral("io.github.korvane");
const QString SingleInstance::path = QStringLiteral("/io/github/korvane");
const QString SingleInstance::interface_name = QStringLiteral("io.github.korvane.Instance");

namespace {

const QString refused_error = QStringLiteral("io.github.korvane.Error.Refused");
// The running window answers at once and does the work afterwards; a start that hears
// nothing for this long opens its own window instead.
constexpr int answer_wait_ms = 10000;

}  // namespace

SingleInstance::SingleInstance(Handler handler, QObject *parent)
    : QObject(parent), handler(std::move(handler))
{
}

SingleInstance::~SingleInstance() { release(); }

SingleInstance::Claim SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return Claim::no_bus;
    if (!bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots))
        return Claim::running;
    if (bus.registerService(service)) {
        registered = true;
        return Claim::first;
    }
    bus.unregisterObject(path);
    // The name may be on its way out with the window that held it: then this start is first.
    if (!bus.interface()->isServiceRegistered(service)) {
        if (bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots) &&
            bus.registerService(service)) {
            registered = true;
            return Claim::first;
        }
        bus.unregisterObject(path);
    }
    return Claim::running;
}

void SingleInstance::release()
{
    if (!registered) return;
    registered = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(service);
    bus.unregisterObject(path);
}

QString SingleInstance::Activate(const QString &site, const QString &mp4, bool go_on)
{
    QString said;
    if (!handler || handler(site, mp4, go_on, &said)) return said;
    sendErrorReply(refused_error, said);
    return QString();
}

SingleInstance::Handover SingleInstance::hand_over(const QString &site, const QString &mp4,
                                                   bool go_on)
{
    Handover h;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(service)) return h;
    // Any program may take the name: only one that offers this interface is handed anything.
    // (Plain messages: a QDBusInterface would first ask for the same description, untimed.)
    const QDBusReply<QString> offered =
        bus.call(QDBusMessage::createMethodCall(
                     service, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                     QStringLiteral("Introspect")),
                 QDBus::Block, answer_wait_ms);
    // Silent, or gone meanwhile: this start goes on alone, with nothing to say.
    const QDBusError::ErrorType failed = offered.error().type();
    if (!offered.isValid() && (failed == QDBusError::NoReply || failed == QDBusError::Timeout ||
                               failed == QDBusError::ServiceUnknown))
        return h;
    if (!offered.isValid() ||
        !offered.value().contains(QStringLiteral("<interface name=\"%1\">").arg(interface_name))) {
        h.outcome = Handover::Outcome::foreign;
        h.said = QStringLiteral(
                     "korvane: the session bus name %1 is held by a program that is not "
                     "korvane; this start goes on by itself")
                     .arg(service);
        return h;
    }
    QDBusMessage activate =
        QDBusMessage::createMethodCall(service, path, interface_name, QStringLiteral("Activate"));
    activate << site << mp4 << go_on;
    const QDBusReply<QString> reply = bus.call(activate, QDBus::Block, answer_wait_ms);
    if (reply.isValid()) {
        h.outcome = Handover::Outcome::done;
        h.said = reply.value();
    } else if (reply.error().name() == refused_error) {
        h.outcome = Handover::Outcome::refused;
        h.said = reply.error().message();
    }
    return h;
}
