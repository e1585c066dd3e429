#pragma once

#include <QString>

#include <stdexcept>

// A failure of one lesson that the batch reports and then goes on.
class DownloadError : public std::runtime_error {
public:
    explicit DownloadError(const QString &reason)
        : std::runtime_error(reason.toStdString()), text(reason) {}
    QString reason() const { return text; }

private:
    QString text;
};

// The user stopped the batch; the lesson is abandoned without a trace.
class DownloadAborted : public std::runtime_error {
public:
    DownloadAborted() : std::runtime_error("aborted") {}
};
