#pragma once

#include <QByteArray>
#include <QString>

#include "download/playlist.h"
#include "net/transfer.h"

// Judges what the server sent for one segment or init section, already written to file,
// and brings the file into the form the join takes: a compressed body is inflated in
// place. Throws DownloadError, with a reason a user can read, for a body that is not the
// asked bytes: a part of it, the wrong range, an error page, an encoding it cannot undo.
void accept_segment_reply(const net::Result &reply, const QString &file, const ByteRange &range);

// Whether a body sent as type starts like an HTML document (whitespace and BOM skipped).
bool looks_like_html_page(const QByteArray &content_type, const QByteArray &head);
