#pragma once

#include <QString>
#include <stdexcept>

#include "base/failure.h"

// A failure of one lesson that the batch reports and then goes on.
class DownloadError : public std::runtime_error {
public:
    explicit DownloadError(const QString &reason) : DownloadError(FailureKind::other, reason) {}
    DownloadError(FailureKind kind, const QString &reason, long status = 0)
        : std::runtime_error(reason.toStdString()), text(reason), failure(kind), http(status)
    {
    }
    // The technical detail: addresses, paths and the library's words.
    QString reason() const { return text; }
    FailureKind kind() const { return failure; }
    long status() const { return http; }
    // What a person reads: the kind in plain Chinese.
    QString plain_reason() const
    {
        return failure == FailureKind::stated ? text : failure_reason(failure, http);
    }

private:
    QString text;
    FailureKind failure;
    long http;
};

// The user stopped the batch; the lesson is abandoned without a trace.
class DownloadAborted : public std::runtime_error {
public:
    DownloadAborted() : std::runtime_error("aborted") {}
};
