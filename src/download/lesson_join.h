#pragma once

#include <QByteArray>
#include <QVector>
#include <optional>

#include "base/download_error.h"
#include "download/join_parts.h"
#include "media/probe_along.h"

class OutputFile;
class SafeDir;

// Joins a lesson's cache files into its output in playlist order while later segments are
// still on their way: a segment goes in once it and every one before it have arrived, so
// the disk works while the network does and little is left after the last segment.
class LessonJoin {
public:
    LessonJoin(const SafeDir &cache, const QVector<Segment> &segments, const StreamKeys &keys,
               OutputFile &out);

    // Appends the segments before count that are not in yet. A failure is kept and thrown by
    // finish, where a join after the whole fetch would have met it.
    void take(int count);
    // Throws the kept failure, else waits for the whole-lesson check's verdict (pump run now
    // and then; a stop throws DownloadAborted), then makes the output whole.
    void finish(const std::function<void()> &pump, const bool &stop_requested);
    // What the whole-lesson check found in the finished output; read along as it grew.
    const MediaFacts &facts() const { return verdict; }

private:
    void append(int i);

    const SafeDir &cache;
    OutputFile &out;
    JoinPartWalk walk;
    QByteArray buffer;
    int count;
    int joined = 0;
    int wanted = 0;       // segments asked for so far
    bool taking = false;  // a take is under way further up
    bool stopped = false;
    std::optional<DownloadError> failure;
    ProbeAlong probe;
    MediaFacts verdict;
};
