#include "download/lesson_join.h"

#include "tree/names.h"
#include "tree/output_file.h"

namespace {

// The join streams through this much at a time, never a whole segment.
constexpr int join_buffer_bytes = 256 * 1024;

}  // namespace

LessonJoin::LessonJoin(const SafeDir &cache, const QVector<Segment> &segments,
                       const StreamKeys &keys, OutputFile &out)
    : cache(cache),
      out(out),
      walk(
          segments, keys, [&segments](int i) { return cache_file_name(i + 1, segments[i].uri); },
          [](int m) { return init_file_name(m + 1); }),
      buffer(join_buffer_bytes, Qt::Uninitialized),
      count(segments.size()),
      probe(out.handle())
{
}

void LessonJoin::append(int i)
{
    walk.parts_of(i, [this](const JoinPart &part) { append_part(part, cache, out, buffer); });
}

void LessonJoin::take(int upto)
{
    wanted = qMax(wanted, qMin(upto, count));
    // A write held on a full disk runs the event loop, where later segments land and ask
    // again: the join that is under way takes them in order.
    if (taking) return;
    taking = true;
    const struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{taking};
    while (!failure && !stopped && joined < wanted) {
        try {
            append(joined);
        } catch (const DownloadError &e) {
            failure = e;
            return;
        } catch (const DownloadAborted &) {
            // Stopped while a write waited for room; this runs inside the fetch's event loop.
            stopped = true;
            return;
        }
        ++joined;
    }
    probe.grew_to(out.written());
}

void LessonJoin::finish(const std::function<void()> &pump, const bool &stop_requested)
{
    // The fetch hands every segment over as it lands, so nothing is left to append here.
    take(count);
    if (stopped) throw DownloadAborted();
    if (failure) throw *failure;
    probe.grew_to(out.written());
    probe.complete();
    // Nothing of the lesson takes its name before the check has read it.
    verdict = probe.facts(pump, stop_requested);
    out.commit();
}
