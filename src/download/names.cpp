#include "download/names.h"

#include <QStringList>
#include <QVector>

namespace {

// Leaves room for ".mp4", a position prefix and a temporary suffix under the usual
// 255-byte limit of a file name.
constexpr int max_name_bytes = 180;

bool unsafe(uint c)
{
    // C0, DEL and the C1 controls (U+0080 to U+009F) that a mis-decoded page can carry.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case '/':
        case '\\':
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
        case '?':
        case '*':
            return true;
    }
    // Lone surrogates cannot be written as UTF-8.
    return c >= 0xD800 && c <= 0xDFFF;
}

// Counts on lone surrogates being replaced already, as confine() does before it measures.
int utf8_length(uint c)
{
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

// Windows drops these endings, so two names could meet in one file. Stripping also reduces "." and
// ".." to nothing, which confine() then replaces.
void strip_trailing_dots_and_spaces(QVector<uint> &chars)
{
    while (!chars.isEmpty() && (chars.last() == '.' || chars.last() == ' ')) chars.removeLast();
}

void bound_length(QVector<uint> &chars)
{
    int bytes = 0;
    for (int i = 0; i < chars.size(); ++i) {
        bytes += utf8_length(chars[i]);
        if (bytes > max_name_bytes) {
            chars.resize(i);
            return;
        }
    }
}

// Windows refuses these as names, with or without an extension.
bool is_device_name(const QVector<uint> &chars)
{
    static const QStringList devices = {
        QStringLiteral("CON"),       QStringLiteral("PRN"),       QStringLiteral("AUX"),
        QStringLiteral("NUL"),       QStringLiteral("CONIN$"),    QStringLiteral("CONOUT$"),
        QStringLiteral("COM1"),      QStringLiteral("COM2"),      QStringLiteral("COM3"),
        QStringLiteral("COM4"),      QStringLiteral("COM5"),      QStringLiteral("COM6"),
        QStringLiteral("COM7"),      QStringLiteral("COM8"),      QStringLiteral("COM9"),
        QStringLiteral("LPT1"),      QStringLiteral("LPT2"),      QStringLiteral("LPT3"),
        QStringLiteral("LPT4"),      QStringLiteral("LPT5"),      QStringLiteral("LPT6"),
        QStringLiteral("LPT7"),      QStringLiteral("LPT8"),      QStringLiteral("LPT9"),
        QStringLiteral("COM\u00B9"), QStringLiteral("COM\u00B2"), QStringLiteral("COM\u00B3"),
        QStringLiteral("LPT\u00B9"), QStringLiteral("LPT\u00B2"), QStringLiteral("LPT\u00B3"),
    };
    // Only the part before the first dot counts: "con .txt" gives "con ", then "con", which
    // matches whatever the case.
    QVector<uint> stem = chars;
    const int dot = stem.indexOf('.');
    if (dot >= 0) stem.resize(dot);
    strip_trailing_dots_and_spaces(stem);
    const QString text = QString::fromUcs4(stem.constData(), stem.size());
    return devices.contains(text, Qt::CaseInsensitive);
}

}  // namespace

QString confine_name(const QString &name)
{
    QVector<uint> chars;
    chars.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            chars.append(QChar::surrogateToUcs4(c, name.at(i + 1)));
            ++i;
            continue;
        }
        chars.append(unsafe(c.unicode()) ? uint('_') : uint(c.unicode()));
    }

    bound_length(chars);
    strip_trailing_dots_and_spaces(chars);
    if (chars.isEmpty()) return QStringLiteral("_");
    if (is_device_name(chars)) {
        chars.prepend('_');
        bound_length(chars);
        strip_trailing_dots_and_spaces(chars);
    }
    return QString::fromUcs4(chars.constData(), chars.size());
}
