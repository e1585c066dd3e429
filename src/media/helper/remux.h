#pragma once

#include <QString>
#include <functional>

struct MediaFacts;

enum class RemuxOutcome { converted, not_mpegts, stopped };

// Why a remux failed, for the window to word.
struct RemuxFailure {
    int error = 0;         // errno of the failed read or write; 0: what says it
    bool writing = false;  // the failure was the MP4's, not the lesson's
    QString what;
};

struct RemuxHooks {
    int slice_ms = 15;
    // Between slices, often and cheaply: false stops the remux.
    std::function<bool()> go_on;
    // After each slice with the fraction done: false stops the remux.
    std::function<bool(double)> report;
};

// Remuxes the MPEG-TS lesson behind in_fd into a real MP4 written through out_fd from its
// start (stream copy, AAC repacked as MP4 wants it, the index at the front so it can
// stream), synced to the disk once whole. Any other container is left alone (not_mpegts).
// facts gets what the packets showed once the file is converted. Throws RemuxFailure.
RemuxOutcome remux_to_mp4(int in_fd, int out_fd, const RemuxHooks &hooks, MediaFacts *facts);
