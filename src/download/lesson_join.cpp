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
    while (!failure && joined < qMin(upto, count)) {
        try {
            append(joined);
        } catch (const DownloadError &e) {
            failure = e;
            return;
        }
        ++joined;
    }
    probe.grew_to(out.written());
}

void LessonJoin::finish()
{
    // The fetch hands every segment over as it lands, so nothing is left to append here.
    take(count);
    if (failure) throw *failure;
    out.commit();
}
