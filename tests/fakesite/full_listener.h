#pragma once

#include <QString>
#include <vector>

#include "socket_fd.h"

// A port on 127.0.0.1 whose listen queue is full: a new connection attempt hangs until
// the client gives up, as behind a host that drops packets.
class FullListener {
public:
    // port 0: an ephemeral one. A given port may be one a server has just left.
    explicit FullListener(int port = 0);
    ~FullListener();
    bool ok() const { return port > 0; }
    QString url(const QString &path) const;

private:
    SocketFd listen_fd = no_socket;
    int port = 0;
    std::vector<SocketFd> fillers;
};
