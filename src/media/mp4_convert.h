#pragma once

#include <QString>
#include <functional>

class SafeDir;
struct MediaFacts;

enum class ConvertOutcome { converted, not_mpegts, stopped };

// Remuxes folder/name, a lesson saved as joined MPEG-TS segments, into a real MP4 (stream
// copy, AAC repacked as MP4 wants it, the index at the front so it can stream). The MP4 is
// written to a temporary beside the file and renamed over it only when whole; a stop or a
// failure leaves the file as it was. Any other container is left alone (not_mpegts).
// The work runs in the media helper program; tick(fraction done) runs on the calling
// thread after every slice_ms milliseconds of its work, and at least every 15 ms while one
// step of the work takes longer (reading, syncing the file). False stops the conversion,
// and the program with it.
// Throws DownloadError when the file cannot be read, converted or written, or when the
// program crashed or outran its deadline.
// facts, when given, gets what the packets showed (as the whole-lesson check tells them)
// once the file is converted, so that a check of the lesson need not read it again.
constexpr int convert_slice_ms = 15;
ConvertOutcome convert_to_mp4(const SafeDir &folder, const QString &name,
                              const std::function<bool(double)> &tick,
                              int slice_ms = convert_slice_ms, MediaFacts *facts = nullptr);
