#include "tree/names.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>

namespace {

const QString cache_prefix = QStringLiteral("korvane-");
const QString temporary_marker = QStringLiteral(".korvane-part-");
constexpr int suffix_digits = 16;  // 64 bits: a crafted pair of titles cannot be found
constexpr int suffix_bytes = 1 + suffix_digits;

// Characters that change how text is shown without being seen: controls, direction
// marks, overrides and isolates, zero-width characters.
bool invisible(uint c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool lone_surrogate(uint c) { return c >= 0xD800 && c <= 0xDFFF; }

bool unsafe_in_name(uint c)
{
    if (invisible(c) || lone_surrogate(c)) return true;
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
    return false;
}

int utf8_length(uint c)
{
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

QVector<uint> code_points(const QString &text)
{
    QVector<uint> chars;
    chars.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            chars.append(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            chars.append(c.unicode());
        }
    }
    return chars;
}

void strip_trailing_dots_and_spaces(QVector<uint> &chars)
{
    while (!chars.isEmpty() && (chars.last() == '.' || chars.last() == ' ')) chars.removeLast();
}

// Returns whether anything was cut.
bool bound_length(QVector<uint> &chars, int max_bytes)
{
    int bytes = 0;
    for (int i = 0; i < chars.size(); ++i) {
        bytes += utf8_length(chars[i]);
        if (bytes > max_bytes) {
            chars.resize(i);
            return true;
        }
    }
    return false;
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
    QVector<uint> stem = chars;
    const int dot = stem.indexOf('.');
    if (dot >= 0) stem.resize(dot);
    strip_trailing_dots_and_spaces(stem);
    const QString text = QString::fromUcs4(stem.constData(), stem.size());
    return devices.contains(text, Qt::CaseInsensitive);
}

// A name that already looks altered is altered again, so that no untouched name can
// equal the altered form of another. Earlier versions altered with 8 digits, and their
// files may still be in the folder.
bool looks_altered(const QString &name)
{
    static const QRegularExpression suffix(QStringLiteral("~([0-9a-f]{8}|[0-9a-f]{16})$"));
    return suffix.match(name).hasMatch();
}

QString suffix_of(const QString &original)
{
    const QByteArray digest =
        QCryptographicHash::hash(original.toUtf8(), QCryptographicHash::Sha256);
    return QLatin1Char('~') + QString::fromLatin1(digest.left(suffix_digits / 2).toHex());
}

QString confine(const QString &name, int max_bytes, bool reserved)
{
    QVector<uint> chars = code_points(name);
    bool changed = reserved || looks_altered(name);
    for (uint &c : chars) {
        if (unsafe_in_name(c)) {
            c = '_';
            changed = true;
        }
    }
    const int before = chars.size();
    strip_trailing_dots_and_spaces(chars);
    changed = changed || chars.size() != before;
    if (chars.isEmpty()) {
        chars.append('_');
        changed = true;
    }
    if (is_device_name(chars)) {
        chars.prepend('_');
        changed = true;
    }
    changed = changed || bound_length(chars, max_bytes);
    if (!changed) return name;

    bound_length(chars, max_bytes - suffix_bytes);
    strip_trailing_dots_and_spaces(chars);
    return QString::fromUcs4(chars.constData(), chars.size()) + suffix_of(name);
}

}  // namespace

QString confine_name(const QString &name, int max_bytes) { return confine(name, max_bytes, false); }

bool is_plain_name(const QString &name)
{
    if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
    QVector<uint> chars = code_points(name);
    for (const uint c : chars)
        if (unsafe_in_name(c)) return false;
    const int before = chars.size();
    strip_trailing_dots_and_spaces(chars);
    return !chars.isEmpty() && chars.size() == before && !is_device_name(chars) &&
           !bound_length(chars, max_file_name_bytes);
}

QString output_file_name(const QString &lesson_file_name)
{
    const QString extension = QStringLiteral(".mp4");
    const int room = max_file_name_bytes - 1 - temporary_marker.size() - temporary_random_length -
                     extension.size();
    return confine_name(lesson_file_name, room) + extension;
}

QString grade_folder_name(const QString &grade_name)
{
    // The root keeps these names for the cache and the record.
    bool reserved = false;
    for (const char *taken : {"cache", "ydown.txt"})
        reserved = reserved || grade_name.compare(QLatin1String(taken), Qt::CaseInsensitive) == 0;
    return confine(grade_name, max_file_name_bytes, reserved);
}

QString cache_file_name(int position, const QString &uri)
{
    const QString head = cache_prefix + QString::number(position) + QLatin1Char('_');
    return head + confine_name(uri, max_file_name_bytes - head.size());
}

int cache_file_position(const QString &file_name)
{
    if (!file_name.startsWith(cache_prefix)) return 0;
    const int underscore = file_name.indexOf(QLatin1Char('_'), cache_prefix.size());
    if (underscore < 0) return 0;
    bool ok = false;
    const int position =
        file_name.midRef(cache_prefix.size(), underscore - cache_prefix.size()).toInt(&ok);
    return ok && position > 0 ? position : 0;
}

QString init_file_name(int n) { return cache_prefix + QStringLiteral("init") + QString::number(n); }

bool is_cache_file_name(const QString &file_name)
{
    if (cache_file_position(file_name) > 0) return true;
    const QString init = cache_prefix + QStringLiteral("init");
    if (!file_name.startsWith(init)) return false;
    bool ok = false;
    return file_name.midRef(init.size()).toInt(&ok) > 0 && ok;
}

QString lesson_cache_folder_name(const QString &grade_folder, const QString &output_file)
{
    const QByteArray digest = QCryptographicHash::hash(
        (grade_folder + QLatin1Char('/') + output_file).toUtf8(), QCryptographicHash::Sha256);
    return cache_prefix + QStringLiteral("lesson-") + QString::fromLatin1(digest.left(10).toHex());
}

bool is_lesson_cache_folder_name(const QString &file_name)
{
    const QString head = cache_prefix + QStringLiteral("lesson-");
    if (!file_name.startsWith(head) || file_name.size() != head.size() + 20) return false;
    for (const QChar c : file_name.midRef(head.size()))
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f'))) return false;
    return true;
}

QString temporary_name(const QString &output, const QString &random_part)
{
    return QLatin1Char('.') + output + temporary_marker + random_part;
}

bool is_temporary_name(const QString &file_name)
{
    const int marker = file_name.size() - temporary_random_length - temporary_marker.size();
    if (!file_name.startsWith(QLatin1Char('.')) || marker < 1) return false;
    if (file_name.midRef(marker, temporary_marker.size()) != temporary_marker) return false;
    for (const QChar c : file_name.right(temporary_random_length))
        if (!(c.isDigit() || (c.unicode() < 0x80 && c.isLetter()))) return false;
    return true;
}

QString shown_text(const QString &text)
{
    QString out = text;
    for (int i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        const bool kept =
            c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
        if (!kept && (invisible(c.unicode()) || lone_surrogate(c.unicode())))
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}
