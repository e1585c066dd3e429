#include <cstddef>
#include <cstdint>
#include <memory>

#include "check.h"
#include "site/catalogue.h"
#include "site/page_fetch.h"

using namespace site;

namespace {

void check(const QByteArray &page)
{
    std::unique_ptr<HtmlDocument> parsed;
    try {
        parsed = std::make_unique<HtmlDocument>(page);
    } catch (const PageError &e) {
        FUZZ_CHECK(!e.reason().isEmpty());  // refused as too deep for the parser
        return;
    }
    const HtmlDocument &doc = *parsed;
    const std::optional<QString> address = stream_address(doc);
    if (!address) return;
    // The address is taken from one line of one script.
    FUZZ_CHECK(!address->contains(QLatin1Char('\n')));
    bool inside = false;
    for (const Element &script : doc.all(QStringLiteral("script")))
        inside = inside || script.text().contains(*address);
    FUZZ_CHECK(inside);
}

}  // namespace

// The input as a whole lesson page, and as the body of a player script.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    check(bytes);
    check("<html><body><script type=\"text/javascript\">" + bytes + "</script></body></html>");
    return 0;
}
