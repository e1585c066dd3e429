#include <QVector>
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "download/names.h"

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
    FUZZ_CHECK(utf8.size() <= 180);
    // Only whole characters: the name survives a round trip through UTF-8.
    FUZZ_CHECK(QString::fromUtf8(utf8) == confined);
    for (uint c : confined.toUcs4()) FUZZ_CHECK(!forbidden(c));
    // A confined name is already safe, so confining it again changes nothing.
    FUZZ_CHECK(confine_name(confined) == confined);
    return 0;
}
