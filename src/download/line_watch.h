#pragma once

#include <QElapsedTimer>
#include <QString>
#include <functional>

namespace net {
struct Result;
}

// Whether a failed transfer may mean that the line or the site is out of reach: no
// connection came about or nothing came back in time, rather than a site that answered.
bool no_connection(const net::Result &result);

// A batch's view of its line. While the site cannot be reached at all, transfers wait for
// it instead of failing lessons: tried again after growing pauses, for a bounded time.
class LineWatch {
public:
    enum class Verdict {
        not_out,  // the site can be reached: the failure is what it is
        back,     // it could not be reached and now can: try again, nothing counted
        gave_up,  // down for longer than the limit
        stopped,
    };

    // After a failure that may mean an outage: waits while the host of url cannot be reached.
    Verdict wait_out(const QString &url, const std::function<bool()> &stopped);
    // The site answered: a later outage is waited out for the whole limit again.
    void answered() { down.invalidate(); }
    // Whether a wait is going on now (nested event loops may ask).
    bool waiting() const { return in_wait; }

    // Called while waiting with the time the line has been down; with -1 when it ends.
    std::function<void(qint64)> on_wait;

private:
    QElapsedTimer down;  // running while the line is down
    bool in_wait = false;
};
