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

bool HostLimits::has_answered(const QString &host) const
{
    const auto it = hosts.find(host);
    return it != hosts.end() && it->second.answered;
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
    const int base = h.streams > 0 ? h.streams : h.grown > 0 ? h.grown : cap;
    return h.lowered > 0 ? std::min(base, h.lowered) : base;
}

void HostLimits::measured(const QString &host, int level, qint64 bytes, Clock::duration took)
{
    Host &h = hosts[host];
    if (h.settled || h.streams > 0 || h.lowered > 0 || level != cap_of(host) || level < 2) return;
    // The first round at a level is left out: a connection just opened is still in its
    // slow start and would understate what the level carries.
    if (++h.samples <= (h.rate_below > 0 ? level : 0)) return;
    h.bytes += bytes;
    h.busy += took;
    // Twice the level: every connection's share, over more than one round of them.
    if (h.samples < (h.rate_below > 0 ? 3 : 2) * level || h.busy <= Clock::duration::zero()) return;
    const double rate = level * double(h.bytes) / double(h.busy.count());
    h.samples = 0;
    h.bytes = 0;
    h.busy = {};
    // One more connection is worth keeping when it brought at least an eighth of its share:
    // on a real line each one more brings less than the last, well before the line is full.
    // A line's rate wavers: a level that fell short is measured once more before it goes.
    if (h.rate_below > 0 && rate < h.rate_below * (1 + 0.125 / (level - 1))) {
        if (!h.doubted) {
            h.doubted = true;
            return;
        }
        h.grown = level - 1;
        h.settled = true;
        return;
    }
    h.doubted = false;
    if (level >= most) {
        h.settled = true;
        return;
    }
    h.rate_below = rate;
    h.grown = level + 1;
}

void HostLimits::settle(const QString &host) { hosts[host].settled = true; }

void HostLimits::slow_down(const QString &host, int others)
{
    const int lowered = std::max(1, std::min(cap_of(host) - 1, others));
    Host &h = hosts[host];
    h.lowered = lowered;
    h.settled = true;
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
