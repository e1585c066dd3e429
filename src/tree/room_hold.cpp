#include "tree/room_hold.h"

#include <QElapsedTimer>
#include <cerrno>
#include <utility>

#include "platform/file_io.h"

namespace {

RoomHold &current()
{
    static RoomHold hold;
    return hold;
}

qint64 now_ms()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

}  // namespace

ScopedRoomHold::ScopedRoomHold(RoomHold hold) : previous(std::move(current()))
{
    current() = std::move(hold);
}

ScopedRoomHold::~ScopedRoomHold() { current() = std::move(previous); }

bool held_for_room(int error, qint64 needed, qint64 held_ms)
{
    if (!platform::is_disk_full(error) || !current()) return false;
    // Copied: the hold runs an event loop, in which a batch may end and take its own away.
    const RoomHold hold = current();
    const bool again = hold(needed, held_ms);
    errno = error;
    return again;
}

bool RoomClock::held(int error, qint64 needed)
{
    if (started_ms < 0) started_ms = now_ms();
    return held_for_room(error, needed, now_ms() - started_ms);
}
