#pragma once

#include <QtGlobal>
#include <condition_variable>
#include <mutex>

// The length of a file that one thread is still appending to, for a reader on another
// thread that follows it: the reader waits for bytes instead of taking a short file's end.
class GrowingFile {
public:
    // Writer: the file now holds size bytes.
    void grew_to(qint64 size);
    // Writer: no more bytes will come.
    void complete();
    // Writer: the reader is to give up.
    void cancel();

    // Reader: waits until the file holds more than pos bytes or is complete. False when
    // cancelled.
    bool wait_past(qint64 pos);
    // Reader: whether the length is final (a reader may ask for the size only then).
    bool is_complete();

private:
    std::mutex mutex;
    std::condition_variable changed;
    qint64 size = 0;
    bool done = false;
    bool cancelled = false;
};
