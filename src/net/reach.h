#pragma once

#include <QString>

#include "net/segment_session.h"

namespace net {

// Whether a new connection to the host of url can be made now (name resolved, connected,
// TLS where the address asks for it), within the connect time-out. Waits in a local event
// loop; pump returning false ends the wait with false.
bool can_connect(const QString &url, const Pump &pump = {});

}  // namespace net
