#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "check.h"
#include "site/html.h"
#include "site/page_fetch.h"

using site::Element;
using site::HtmlDocument;

namespace {

// Element visits per tag are capped so a wide page does not make the run quadratic.
constexpr int max_visits = 32;

bool same(const QVector<Element> &a, const QVector<Element> &b)
{
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].node != b[i].node) return false;
    return true;
}

void touch(const Element &e)
{
    FUZZ_CHECK(!e.is_null());
    FUZZ_CHECK(!e.tag().isEmpty());
    bool present = false;
    const QString cls = e.attr(QStringLiteral("CLASS"), &present);
    FUZZ_CHECK(present || cls.isEmpty());
    for (const QString &name : e.class_names()) FUZZ_CHECK(!name.isEmpty() && cls.contains(name));
    e.attr(QStringLiteral("href"));
    e.text();
    const Element a = e.first(QStringLiteral("a"));
    const QVector<Element> links = e.all(QStringLiteral("a"));
    FUZZ_CHECK(links.isEmpty() ? a.is_null() : a.node == links.first().node);
    e.select(QStringLiteral("li h3"));
}

}  // namespace

// The input is a page; its first line, when short, doubles as an extra selector.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    std::unique_ptr<HtmlDocument> parsed;
    try {
        parsed = std::make_unique<HtmlDocument>(bytes);
    } catch (const site::PageError &e) {
        FUZZ_CHECK(!e.reason().isEmpty());  // refused as too deep for the parser
        return 0;
    }
    const HtmlDocument &doc = *parsed;
    const Element root = doc.root();
    root.text();

    static const char *const tags[] = {"div", "li", "a", "h3", "script", "span", "ul", "p"};
    for (const char *tag : tags) {
        const QString name = QString::fromLatin1(tag);
        const QVector<Element> found = doc.all(name);
        // A one-step tag selector is the same query as all(), and first() its head.
        FUZZ_CHECK(same(found, doc.select(name)));
        FUZZ_CHECK(same(found, doc.select(name.toUpper())));
        const Element head = root.first(name);
        FUZZ_CHECK(found.isEmpty() ? head.is_null() : head.node == found.first().node);
        for (int i = 0; i < found.size() && i < max_visits; ++i) {
            FUZZ_CHECK(found[i].tag() == name);
            touch(found[i]);
        }
    }

    static const char *const selectors[] = {
        ".XueZhong", ".ShengWu .XueZhong", ".ZhouYi_Xia li", "div.XueKe li a", ".BiYi", "ul li h3"};
    for (const char *selector : selectors) {
        const QVector<Element> found = doc.select(QString::fromLatin1(selector));
        for (int i = 0; i < found.size() && i < max_visits; ++i) touch(found[i]);
    }

    const int line_end = bytes.indexOf('\n');
    if (line_end > 0 && line_end <= 64) {
        const QString selector = QString::fromUtf8(bytes.left(line_end));
        const QVector<Element> found = doc.select(selector);
        for (int i = 0; i < found.size() && i < max_visits; ++i) {
            touch(found[i]);
            // A match found from the root is found again from its parent element.
            const GumboNode *parent = found[i].node->parent;
            if (parent != nullptr && parent->type == GUMBO_NODE_ELEMENT) {
                const QVector<Element> again =
                    Element(const_cast<GumboNode *>(parent)).select(selector);
                FUZZ_CHECK(std::any_of(again.begin(), again.end(),
                                       [&](const Element &e) { return e.node == found[i].node; }));
            }
        }
    }
    return 0;
}
