#include <QRegularExpression>
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "site/catalogue.h"
#include "site/page_fetch.h"

using namespace site;

namespace {

void check_list(const LessonList &list)
{
    static const QRegularExpression removed(QStringLiteral("[?*\\t\\n\\r]"));
    QStringList titles;
    for (const auto &lesson : list.lessons) {
        const QString &title = lesson.first;
        FUZZ_CHECK(title.startsWith(QStringLiteral("微课-")) ||
                   title.startsWith(QStringLiteral("CETV-")) ||
                   title.startsWith(QStringLiteral("一师一优-")));
        FUZZ_CHECK(!title.contains(removed));
        FUZZ_CHECK(lesson.second != QLatin1String("javascript:void(0);"));
        titles << title;
    }
    // A title met again takes the newer path; it never appears twice.
    titles.removeDuplicates();
    FUZZ_CHECK(titles.size() == list.size());
}

void check_reading(const CatalogueReading &reading)
{
    const Catalogue &catalogue = reading.catalogue;
    FUZZ_CHECK(catalogue.size() <= reading.tags.size());
    for (const QString &tag : reading.tags) {
        FUZZ_CHECK(!tag.isEmpty());
        FUZZ_CHECK(catalogue.find(tag) != nullptr);
    }
    FUZZ_CHECK(catalogue.tags().size() == catalogue.size());
    for (const auto &item : catalogue.items()) {
        if (const auto *list = std::get_if<LessonList>(&item.second)) {
            check_list(*list);
        } else {
            for (const LessonList &l : std::get<LessonSequence>(item.second)) check_list(l);
        }
    }
}

}  // namespace

// The same bytes read as a review page, a week page and a grade page's week bar.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const HtmlDocument doc(QByteArray(reinterpret_cast<const char *>(data), int(size)));
        check_reading(read_review_page(doc));
        check_reading(read_week_page(doc));
        read_week_items(doc);
    } catch (const PageError &e) {
        // A page too deep or too tangled to read is refused, with a reason.
        FUZZ_CHECK(!e.reason().isEmpty());
    }
    return 0;
}
