#include <QVector>
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "tree/names.h"

namespace {

bool forbidden(uint c)
{
    if (QChar::category(c) == QChar::Other_Control) return true;
    if (c >= 0xD800 && c <= 0xDFFF) return true;
    return c < 0x80 && QByteArrayLiteral("/\\<>:\"|?*").contains(char(c));
}

}  // namespace

// The input is site text as UTF-8, as a lesson title arrives from a page.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QString confined = confine_name(name);

    FUZZ_CHECK(!confined.isEmpty());
    FUZZ_CHECK(confined != QLatin1String(".") && confined != QLatin1String(".."));
    FUZZ_CHECK(!confined.endsWith(QLatin1Char('.')) && !confined.endsWith(QLatin1Char(' ')));
    const QByteArray utf8 = confined.toUtf8();
    FUZZ_CHECK(utf8.size() <= 255);
    // Only whole characters: the name survives a round trip through UTF-8.
    FUZZ_CHECK(QString::fromUtf8(utf8) == confined);
    for (uint c : confined.toUcs4()) FUZZ_CHECK(!forbidden(c));
    // The same text always gives the same name, and a changed name says so in its suffix.
    FUZZ_CHECK(confine_name(name) == confined);
    if (confined != name) {
        const QString suffix = confined.right(17);  // "~" and 16 hex digits
        FUZZ_CHECK(suffix.at(0) == QLatin1Char('~'));
        for (const QChar c : suffix.mid(1))
            FUZZ_CHECK(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
    }
    for (uint c : shown_text(name).toUcs4())
        FUZZ_CHECK(c == '\t' || c == '\n' || c == '\r' ||
                   (QChar::category(c) != QChar::Other_Control && !(c >= 0xD800 && c <= 0xDFFF)));
    return 0;
}
