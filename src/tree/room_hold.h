#pragma once

#include <QtGlobal>
#include <functional>

// What a write that met a full disk does before it fails. While a hold is in place, the
// write waits there for room (needed bytes more, held_ms the time it has waited so far) and
// goes on where it stopped when the hold says so; without one it fails as before.
using RoomHold = std::function<bool(qint64 needed, qint64 held_ms)>;

// Puts a hold in place for the lifetime of this object (one at a time, for a batch).
class ScopedRoomHold {
public:
    explicit ScopedRoomHold(RoomHold hold);
    ~ScopedRoomHold();
    ScopedRoomHold(const ScopedRoomHold &) = delete;
    ScopedRoomHold &operator=(const ScopedRoomHold &) = delete;

private:
    RoomHold previous;
};

// Whether a write that failed with error may be tried again: a full disk under a hold that
// waited until there was room. errno is as it was when this returns false.
bool held_for_room(int error, qint64 needed, qint64 held_ms);

// Times one write's holds together, so that a disk that never frees up ends the write
// at the hold's bound.
class RoomClock {
public:
    // held_for_room for a write that failed with error, its wait counted from the first.
    bool held(int error, qint64 needed);

private:
    qint64 started_ms = -1;
};
