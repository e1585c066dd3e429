#pragma once

#include <QString>
#include <memory>

// Keeps the machine from sleeping while it lives: logind's sleep inhibitor on the system bus,
// or the session's org.freedesktop.ScreenSaver inhibit where logind cannot be asked. Without
// either it does nothing. It never waits for the bus: an answer that comes after the end
// is given back at once. On Windows a power request that the system stay up.
class StayAwake {
public:
    explicit StayAwake(const QString &why);
    ~StayAwake();
    StayAwake(const StayAwake &) = delete;
    StayAwake &operator=(const StayAwake &) = delete;

    struct Hold;

private:
    std::shared_ptr<Hold> hold;
};

// A desktop notification (org.freedesktop.Notifications) from korvane; nothing happens
// without a session bus or a notification service. On Windows a message from korvane's
// icon in the notification area, shown for as long as the message may be.
void notify_desktop(const QString &summary, const QString &body);
