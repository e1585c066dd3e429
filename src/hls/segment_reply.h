#pragma once

#include <QByteArray>
#include <QString>

#include "hls/playlist.h"
#include "net/transfer.h"

// Judges what the server sent for one segment or init section, already written (and
// inflated, when it came compressed) into the open file fd called name. Throws
// DownloadError, with a reason a user can read, for a body that is not the asked bytes:
// a part of it, the wrong range, an error page, an encoding that cannot be undone.
void accept_segment_reply(const net::Result &reply, int fd, const QString &name,
                          const ByteRange &range);

// Whether a body sent as type starts like an HTML document (whitespace and BOM skipped).
bool looks_like_html_page(const QByteArray &content_type, const QByteArray &head);
