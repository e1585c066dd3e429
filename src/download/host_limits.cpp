#include "download/host_limits.h"

#include <QUrl>
#include <algorithm>

#include "net/limits.h"
#include "net/result.h"

QString HostLimits::host_of(const QString &url)
{
    const QUrl u(url);
    return u.scheme().toLower() + QLatin1String("://") + u.host().toLower() + QLatin1Char(':') +
           QString::number(u.port(-1));
}

bool HostLimits::is_crowding_sign(const net::Result &result)
{
    return is_busy(result) || result.connection_lost;
}

void HostLimits::answered_over_http2(const QString &host)
{
    Host &h = hosts[host];
    if (h.streams == 0) h.streams = max_streams;
}

bool HostLimits::is_http2(const QString &host) const
{
    const auto it = hosts.find(host);
    return it != hosts.end() && it->second.streams > 0;
}

void HostLimits::hold_to_streams(const QString &host, int limit)
{
    Host &h = hosts[host];
    h.streams = std::max(1, std::min(h.streams > 0 ? h.streams : max_streams, limit));
}

int HostLimits::cap_of(const QString &host) const
{
    const auto it = hosts.find(host);
    if (it == hosts.end()) return cap;
    const Host &h = it->second;
    const int base = h.streams > 0 ? h.streams : cap;
    return h.lowered > 0 ? std::min(base, h.lowered) : base;
}

void HostLimits::slow_down(const QString &host, int others)
{
    const int lowered = std::max(1, std::min(cap_of(host) - 1, others));
    hosts[host].lowered = lowered;
}

void HostLimits::forget_slowing(const QString &host)
{
    const auto it = hosts.find(host);
    if (it != hosts.end()) it->second.lowered = 0;
}

void HostLimits::hold_back(const QString &host, qint64 retry_after_ms)
{
    if (retry_after_ms <= 0) return;
    const auto wait = std::chrono::milliseconds(
        std::min<qint64>(retry_after_ms, net::limits().retry_after_max_ms));
    Host &h = hosts[host];
    h.free_at = std::max(h.free_at, Clock::now() + wait);
}

bool HostLimits::is_busy(const net::Result &result)
{
    return result.status == 503 || result.status == 429;
}

HostLimits::Clock::time_point HostLimits::free_at(const QString &host) const
{
    const auto it = hosts.find(host);
    return it == hosts.end() ? Clock::time_point() : it->second.free_at;
}
