#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>
#include <functional>

#include "hls/playlist.h"
#include "net/transfer.h"

// Key address -> the 16 key bytes.
using StreamKeys = QHash<QString, QByteArray>;

// The distinct key addresses the segments and their init sections name, in order of first use.
QStringList distinct_key_urls(const QVector<Segment> &segments);

// Equal for two init sections exactly when same_as() holds.
QString init_section_identity(const InitSection &map);

// The distinct init sections, in the order the segments first need them.
QVector<InitSection> distinct_init_sections(const QVector<Segment> &segments);
