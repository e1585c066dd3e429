#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

class LineWatch;

namespace net {
struct Result;
}

// Failures that another try may mend, beside a time-out and a line that is down.

// A transfer broken off once it had begun: a reset, a body cut short, an empty reply, an
// HTTP/2 stream reset or GOAWAY. Tried again at once; when the host has gone, that try
// cannot connect and the line watch takes over.
bool was_cut(const net::Result &result);
// Times in a row one transfer may be cut before its failure counts.
constexpr int cut_attempts = 6;

// A server in trouble (5xx): asked again a few times, after growing pauses.
bool is_server_error(long status);
// The pause before the nth (from 1) new try after a server error; -1 when none is left.
qint64 server_error_pause_ms(int nth);

// Waits ms with the event loop served; false when stopped meanwhile.
bool pause_for(qint64 ms, const std::function<bool()> &stopped,
               const std::function<void()> &each_second = {});

// Runs attempt until its answer stands: a cut is tried again at once, a server error after
// its pause, and a line that is down is waited out. A stop ends it with an aborted answer.
net::Result try_until_settled(const QString &url, LineWatch &line,
                              const std::function<bool()> &stopped,
                              const std::function<net::Result()> &attempt);
