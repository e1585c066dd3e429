#include "net/pool.h"

#include <QCoreApplication>

#include "net/curl_loop.h"

namespace net {

namespace {

// The most a host is ever given: segments start at six (what browsers open) and get more
// only while more carry more. An HTTP/2 host gets one connection that carries the streams.
constexpr long host_connections = 10;

CurlLoop *shared = nullptr;

// Runs while the application object is still there, before its event dispatcher goes.
void drop_pool()
{
    delete shared;
    shared = nullptr;
}

}  // namespace

CurlLoop &pool()
{
    if (!shared) {
        shared = new CurlLoop;
        shared->set_max_host_connections(host_connections);
        qAddPostRoutine(drop_pool);
    }
    return *shared;
}

}  // namespace net
