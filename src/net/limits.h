#pragma once

#include <QByteArray>

namespace net {

// Every wait on the network ends; tests shorten these.
struct Limits {
    long connect_timeout_ms = 15000;
    long stall_seconds = 30;  // no byte for this long is a time-out
    long stall_ms = 0;        // > 0: finer stall limit in milliseconds, used instead
    // A segment averaging below min_speed_bytes per second over the window is a time-out.
    qint64 min_speed_bytes = 1024;
    long min_speed_seconds = 30;
    long min_speed_ms = 0;  // > 0: finer window in milliseconds, used instead
    // Pages, playlists and keys end within this, however the bytes come.
    long deadline_seconds = 60;
    long deadline_ms = 0;  // > 0: finer deadline in milliseconds, used instead
    // A busy server's Retry-After is waited out up to this.
    qint64 retry_after_max_ms = 30000;
    qint64 max_page_bytes = 8 * 1024 * 1024;
    // A compressed segment may inflate to this much at most.
    qint64 max_inflated_bytes = qint64(1) << 30;
    long max_redirects = 5;
    // A line that cannot be reached is tried again after pauses growing from the first to the
    // longest, until it has been down this long.
    qint64 outage_first_pause_ms = 2000;
    qint64 outage_longest_pause_ms = 60000;
    qint64 outage_give_up_ms = qint64(2) * 3600 * 1000;
    // A server error (5xx) is asked again this many times, after pauses doubling from the first.
    int server_error_retries = 3;
    qint64 server_error_first_pause_ms = 2000;
    // A full disk is looked at again this often.
    qint64 disk_check_ms = 30000;
    qint64 disk_give_up_ms = qint64(2) * 3600 * 1000;
    // A lesson's kept segments older than this are removed.
    qint64 kept_cache_max_age_s = 7 * 24 * 3600;
    // The next lesson's page, playlist and first segments are fetched while a lesson's last
    // segments come in; false: each lesson asks for them in its turn.
    bool next_lesson_ahead = true;
    // Of the next lesson's first segments fetched ahead, at most this many bytes in all.
    qint64 next_lesson_ahead_bytes = 8 * 1024 * 1024;
    // Empty: the system's certificate authorities. Tests name a file of their own.
    QByteArray ca_file;

    long effective_stall_ms() const { return stall_ms > 0 ? stall_ms : stall_seconds * 1000; }
    long effective_min_speed_ms() const
    {
        return min_speed_ms > 0 ? min_speed_ms : min_speed_seconds * 1000;
    }
    long effective_deadline_ms() const
    {
        return deadline_ms > 0 ? deadline_ms : deadline_seconds * 1000;
    }
};

// Process-wide limits; a transfer takes them when it starts.
Limits limits();
void set_limits(const Limits &l);

}  // namespace net
