#include <windows.h>

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <string>

#include "app/desktop_session.h"

namespace {

// A toast stays this long; the icon goes with it, so none is left behind in the area.
constexpr int message_ms = 15000;

}  // namespace

struct StayAwake::Hold {
    HANDLE request = INVALID_HANDLE_VALUE;
};

StayAwake::StayAwake(const QString &why) : hold(std::make_shared<Hold>())
{
    // The reason is shown by "powercfg /requests"; the text must outlive the call only.
    std::wstring reason = why.toStdWString();
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = reason.data();
    const HANDLE request = PowerCreateRequest(&context);
    if (request == INVALID_HANDLE_VALUE) return;
    if (!PowerSetRequest(request, PowerRequestSystemRequired)) {
        CloseHandle(request);
        return;
    }
    hold->request = request;
}

StayAwake::~StayAwake()
{
    if (hold->request == INVALID_HANDLE_VALUE) return;
    PowerClearRequest(hold->request, PowerRequestSystemRequired);
    CloseHandle(hold->request);
}

void notify_desktop(const QString &summary, const QString &body)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) ||
        !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // One icon for every message; a later message replaces the one shown.
    static QPointer<QSystemTrayIcon> icon;
    static QPointer<QTimer> gone;
    if (!icon) {
        icon = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
        icon->setToolTip(QStringLiteral("korvane"));
        gone = new QTimer(icon);
        gone->setSingleShot(true);
        QObject::connect(gone, &QTimer::timeout, icon, &QSystemTrayIcon::hide);
        QObject::connect(icon, &QSystemTrayIcon::messageClicked, icon, &QSystemTrayIcon::hide);
    }
    if (icon->icon().isNull()) icon->setIcon(QIcon(QStringLiteral(":/korvane.png")));
    icon->show();
    icon->showMessage(summary, body, QSystemTrayIcon::Information, message_ms);
    gone->start(message_ms);
}
