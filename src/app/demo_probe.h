#pragma once

#include <QByteArray>
#include <QString>

class QProcess;

// The look at the demo site's address: how long it may wait, what it asks and what answer
// is the demo site's. The socket work itself is each system's own.
namespace demo_probe {

constexpr int connect_wait_ms = 500;
constexpr int marker_wait_ms = 2000;
constexpr int most_reply_bytes = 4096;

// A GET of the marker for the site at address, closing the connection after the reply.
QByteArray marker_request(const QString &address);
// Whether a whole reply is the demo site's answer to that request.
bool is_marker_reply(const QByteArray &reply);

#ifdef _WIN32
// Ends the started demo site with this program, however this one ends: Windows has no
// signal for a parent's death, a job object closed with the last handle to it does it.
void end_with_this_program(const QProcess &process);
#endif

}  // namespace demo_probe
