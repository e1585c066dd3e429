#include "net/reach.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include "net/curl_loop.h"
#include "net/pool.h"
#include "net/transfer.h"

namespace net {

bool can_connect(const QString &url, const Pump &pump)
{
    if (!is_http_url(url)) return false;
    global_init();
    CurlLoop &loop = pool();
    Job job(Kind::page, QUrl(url).toEncoded());
    if (!loop.valid() || !job.valid()) return false;
    job.connect_only();
    QEventLoop local;
    job.on_done = [&local](Job &) { local.quit(); };
    if (!loop.start(&job)) return false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (pump && !pump()) loop.stop(&job, Outcome::aborted, QStringLiteral("aborted"));
    });
    tick.start(20);
    if (!job.finished) local.exec();
    // A host that takes the connection and then keeps silent is reached: it is failing, the
    // line is not down.
    return job.result.ok() || job.result.handshake_unfinished;
}

}  // namespace net
