/*
 * Checks how pages of the site are turned into a catalogue, a list of weeks or a stream address,
 * and how lesson titles are built. Each data function supplies rows of input and expected output,
 * and the test function that goes with it feeds them to the reader under test. Catalogues are
 * compared as text: dump() flattens one into a line per tag, so order, nesting and dropped entries
 * all show in a plain string difference. Pages come from the pages:: builders, or are written as
 * raw HTML where the markup itself is the case. Rows share no state, so each can be run alone.
 */
#include "fakesite/pages.h"
#include "site/catalogue.h"
#include "site/page_fetch.h"

#include <QtTest>

using namespace site;

namespace {

// One line per tag, e.g. "yuwen1: 课程名{微课-一=/weike/1.html}" or "[A{...}; B{...}]".
QString dump(const LessonList &list)
{
    // Lessons are written in the list's own order, so comparing this text checks the order too. An
    // empty list still prints its type and braces, e.g. "课程名{}".
    QStringList lessons;
    for (const auto &lesson : list.lessons) lessons << lesson.first + "=" + lesson.second;
    return list.type + "{" + lessons.join(", ") + "}";
}

// A tag holds either one list or a sequence of lists, and the brackets keep the two apart: a lone
// list prints as "A{...}", a sequence with one list as "[A{...}]", an empty sequence as "[]".
QString dump(const Catalogue &catalogue)
{
    QStringList lines;
    for (const auto &item : catalogue.items()) {
        QString entry;
        if (const auto *list = std::get_if<LessonList>(&item.second)) {
            entry = dump(*list);
        } else {
            QStringList lists;
            // What is not a LessonList has to be a LessonSequence: std::get throws if the variant
            // holds anything else, so a new alternative needs its own branch here.
            for (const LessonList &l : std::get<LessonSequence>(item.second)) lists << dump(l);
            entry = "[" + lists.join("; ") + "]";
        }
        lines << item.first + ": " + entry;
    }
    return lines.join("\n");
}

QByteArray html(const QByteArray &body)
{
    return "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>";
}

// A review page of one subject whose section holds these raw items.
QByteArray one_section(const QByteArray &items)
{
    // The first class word, yuwen1, is what the reader reports as the tag. XueZhong marks the
    // section that supplies the lessons of a review page's block.
    return html("<div class=\"yuwen1 XueKe\"><div class=\"XueZhong\"><ul>" + items +
                "</ul></div></div>");
}

pages::Lesson lesson(const QString &title, const QString &href) { return {title, href}; }

// An empty optional stands for an edition without a heading; the rows with fewer headings than
// editions are made that way.
pages::Edition edition(const std::optional<QString> &heading, const QVector<pages::Lesson> &l)
{
    return {heading, l};
}

}  // namespace

class TestCatalogue : public QObject {
    Q_OBJECT

private slots:
    void title_rule_data();
    void title_rule();
    void lesson_items_data();
    void lesson_items();
    void week_page_data();
    void week_page();
    void review_page_data();
    void review_page();
    void week_items_data();
    void week_items();
    void stream_address_data();
    void stream_address();
    void hostile_pages_data();
    void hostile_pages();
};

// The link alone chooses the prefix: "weike" anywhere in it gives 微课, failing that "cetv" gives
// CETV, and everything else gets 一师一优. The comparison is case-sensitive. The raw title only loses
// certain characters and is not trimmed.
void TestCatalogue::title_rule_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("expected");

    QTest::newRow("weike") << "/tbkt/weike/1.html" << "认识图形" << "微课-认识图形";
    QTest::newRow("cetv") << "/cetv/2.html" << "古诗" << "CETV-古诗";
    QTest::newRow("neither") << "/tbkt/yszy/3.html" << "古诗" << "一师一优-古诗";
    QTest::newRow("both words, weike wins") << "/cetv/weike/4.html" << "x" << "微课-x";
    QTest::newRow("capitals do not count") << "/WEIKE/CETV/5.html" << "x" << "一师一优-x";
    QTest::newRow("substring anywhere") << "http://x/aweikeb" << "x" << "微课-x";
    // Tab, CR, LF and the ASCII ? and * are dropped wherever they stand, while the full-width
    // colon stays, which leaves 第一课：复习.
    QTest::newRow("removed characters")
        << "/a.html" << "\t第?一*课\r\n：复*习?" << "一师一优-第一课：复习";
    QTest::newRow("spaces and other whitespace stay")
        << "/a.html" << "  a b\u3000\v\f " << "一师一优-  a b\u3000\v\f ";
    QTest::newRow("full-width marks stay") << "/a.html" << "为什么？＊" << "一师一优-为什么？＊";
    QTest::newRow("empty title") << "/weike/a.html" << "" << "微课-";
}

void TestCatalogue::title_rule()
{
    QFETCH(QString, href);
    QFETCH(QString, raw);
    QFETCH(QString, expected);
    QCOMPARE(title_format(href, raw), expected);
}

// Each row is the inside of a single ul that one_section() wraps, so the expected text has one
// tag, and the type is 课程名 because no heading is read.
void TestCatalogue::lesson_items_data()
{
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<QString>("expected");

    // The first four items each fail for a different reason: no link, a link without href, no h3,
    // and the script link. Only the fifth gives a lesson, which shows that a skipped item does not
    // end the loop.
    QTest::newRow("skipped items do not stop the reading")
        << QByteArray("<li><h3>无链接</h3></li>"
                      "<li><a>无地址</a><h3>无地址</h3></li>"
                      "<li><a href=\"/weike/1.html\">无标题</a></li>"
                      "<li><a href=\"javascript:void(0);\"><h3>脚本</h3></a></li>"
                      "<li><a href=\"/weike/2.html\"><h3>第二课</h3></a></li>")
        << "yuwen1: 课程名{微课-第二课=/weike/2.html}";
    // Without the final semicolon the script link counts as an ordinary path, and an href that is
    // present but empty is kept as an empty path. Only a missing href drops the item.
    QTest::newRow("only the exact script link is skipped")
        << QByteArray("<li><a href=\"javascript:void(0)\"><h3>a</h3></a></li>"
                      "<li><a href=\"\"><h3>b</h3></a></li>")
        << "yuwen1: 课程名{一师一优-a=javascript:void(0), 一师一优-b=}";
    // The reader takes the first link and does not look for a better one, so the usable second
    // link does not rescue this item.
    QTest::newRow("first link decides, even without href")
        << QByteArray("<li><a name=top></a><a href=\"/weike/1.html\"><h3>t</h3></a></li>")
        << "yuwen1: 课程名{}";
    QTest::newRow("first link and h3 at any depth, in any order")
        << QByteArray("<li><div><h3>标题</h3><h3>第二</h3></div><p><span>"
                      "<a href=\"/cetv/9.html\">x</a></span></p></li>")
        << "yuwen1: 课程名{CETV-标题=/cetv/9.html}";
    // Titles are compared after the title rule: "甲?" loses its question mark and becomes the same
    // key as "甲". The entry stays in first place and its path changes from /a/1.html to /a/3.html.
    QTest::newRow("repeated title keeps first place, takes last path")
        << QByteArray("<li><a href=\"/a/1.html\"><h3>甲</h3></a></li>"
                      "<li><a href=\"/a/2.html\"><h3>乙</h3></a></li>"
                      "<li><a href=\"/a/3.html\"><h3>甲?</h3></a></li>")
        << "yuwen1: 课程名{一师一优-甲=/a/3.html, 一师一优-乙=/a/2.html}";
    // The outer item has its own link but no h3 of its own, so it borrows 内 from the nested item.
    // The nested item is then read by itself. Their links give different prefixes, so both entries
    // remain.
    QTest::newRow("nested item read twice")
        << QByteArray("<li><a href=\"/a/outer.html\">外</a><ul>"
                      "<li><a href=\"/weike/in.html\"><h3>内</h3></a></li></ul></li>")
        << "yuwen1: 课程名{一师一优-内=/a/outer.html, 微课-内=/weike/in.html}";
    // In document order the nested link and h3 come before 外, so outer and inner item both yield
    // 微课-内 with the same path and fall together into one entry.
    QTest::newRow("outer item takes the inner link")
        << QByteArray("<li><ul><li><a href=\"/weike/in.html\"><h3>内</h3></a></li></ul>"
                      "<h3>外</h3></li>")
        << "yuwen1: 课程名{微课-内=/weike/in.html}";
    QTest::newRow("no items") << QByteArray("") << "yuwen1: 课程名{}";
}

void TestCatalogue::lesson_items()
{
    QFETCH(QByteArray, items);
    QFETCH(QString, expected);
    const HtmlDocument doc(one_section(items));
    const CatalogueReading reading = read_review_page(doc);
    QCOMPARE(dump(reading.catalogue), expected);
    // The tag is reported even in the rows where no item could be used.
    QCOMPARE(reading.tags, QStringList{"yuwen1"});
}

// Subject blocks and ShengWu sections are paired by position, and the shorter side sets the number
// of results. A section with exactly one edition list becomes a plain list named by its first
// heading, or 课程名 without one. Any other number becomes a sequence, cut to the number of headings.
void TestCatalogue::week_page_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("catalogue");

    const auto a = lesson("甲", "/weike/a.html");
    const auto b = lesson("乙", "/tbkt/b.html");
    // Shows both shapes side by side: two editions make a sequence, one edition makes a plain list
    // under its heading, and the subject without a heading gets 课程名.
    QTest::newRow("typical page")
        << pages::week_page({{"yuwen1", {edition("统编版", {a}), edition("人教版", {b})}},
                             {"shuxue1", {edition("人教版", {b})}},
                             pages::subject("yingyux3", {a, b})})
        << QStringList{"yuwen1", "shuxue1", "yingyux3"}
        << "yuwen1: [统编版{微课-甲=/weike/a.html}; 人教版{一师一优-乙=/tbkt/b.html}]\n"
           "shuxue1: 人教版{一师一优-乙=/tbkt/b.html}\n"
           "yingyux3: 课程名{微课-甲=/weike/a.html, 一师一优-乙=/tbkt/b.html}";
    // With a single edition list only the first heading is used; 二 is ignored.
    QTest::newRow("one edition, two headings")
        << html("<div class=yuwen1><div class=ShengWu><div class=BiYi>一</div>"
                "<div class=BiYi>二</div><div class=XueZhong><ul><li><a href=/a.html>"
                "<h3>t</h3></a></li></ul></div></div></div>")
        << QStringList{"yuwen1"} << "yuwen1: 一{一师一优-t=/a.html}";
    // A section is not inside itself: it is no edition list of its own.
    QTest::newRow("section that is also an edition list")
        << html("<div class=yuwen1><div class=\"ShengWu XueZhong\"><div class=BiYi>一</div>"
                "<div class=XueZhong><ul><li><a href=/a.html><h3>t</h3></a></li></ul></div>"
                "</div></div>")
        << QStringList{"yuwen1"} << "yuwen1: 一{一师一优-t=/a.html}";
    // Three lists against two headings give two entries: the third list and its lesson are
    // dropped, while B stays although it is empty.
    QTest::newRow("three editions, two headings")
        << pages::week_page({{"wuli1", {edition("A", {a}), edition("B", {}), edition({}, {b})}}})
        << QStringList{"wuli1"} << "wuli1: [A{微课-甲=/weike/a.html}; B{}]";
    // The shape follows the number of edition lists, not of headings: two lists make a sequence,
    // even though one heading leaves only one entry in it.
    QTest::newRow("two editions, one heading")
        << pages::week_page({{"wuli1", {edition("A", {a}), edition({}, {b})}}})
        << QStringList{"wuli1"} << "wuli1: [A{微课-甲=/weike/a.html}]";
    QTest::newRow("two editions, no heading")
        << pages::week_page({{"wuli1", {edition({}, {a}), edition({}, {b})}}})
        << QStringList{"wuli1"} << "wuli1: []";
    // Zero edition lists count as "not exactly one", so the subject gets an empty sequence instead
    // of vanishing, and the pairing of the next subject is not shifted.
    QTest::newRow("no edition list still reported")
        << pages::week_page({{"huaxue1", {}}, pages::subject("shuxue1", {a})})
        << QStringList{"huaxue1", "shuxue1"}
        << "huaxue1: []\nshuxue1: 课程名{微课-甲=/weike/a.html}";
    QTest::newRow("heading text kept as it stands")
        << pages::week_page({{"yuwen1", {edition("\n  人教版\t ", {})}}}) << QStringList{"yuwen1"}
        << "yuwen1: \n  人教版\t {}";
    // Three blocks meet two sections, so yingyux1 gets no section and is missing from the tags as
    // well. The sections lie outside the blocks, which shows that pairing goes by order on the
    // page, not by nesting.
    QTest::newRow("more blocks than sections")
        << html("<div class=yuwen1></div><div class=shuxue1></div><div class=yingyux1></div>"
                "<div class=ShengWu><div class=XueZhong></div></div>"
                "<div class=ShengWu><div class=XueZhong></div></div>")
        << QStringList{"yuwen1", "shuxue1"} << "yuwen1: 课程名{}\nshuxue1: 课程名{}";
    // Both sections lie inside the one block, yet only the first is used, as one block takes one
    // section.
    QTest::newRow("more sections than blocks")
        << html("<div class=yuwen1><div class=ShengWu><div class=XueZhong></div></div>"
                "<div class=ShengWu><div class=XueZhong></div></div></div>")
        << QStringList{"yuwen1"} << "yuwen1: 课程名{}";
    // The tag list keeps all three readings in page order, while the catalogue has one entry per
    // tag. The two may therefore differ in length.
    QTest::newRow("repeated tag: later entry, first place")
        << pages::week_page({pages::subject("yuwen1", {a}), pages::subject("shuxue1", {a}),
                             pages::subject("yuwen1", {b})})
        << QStringList{"yuwen1", "shuxue1", "yuwen1"}
        << "yuwen1: 课程名{一师一优-乙=/tbkt/b.html}\nshuxue1: 课程名{微课-甲=/weike/a.html}";
    // Only divs count, so the section element is passed over, and so are "Col2" and "A1 b". The
    // tag is the first class word even if the digit sits in a later one: "item c3" gives item.
    // Four sections are offered for three blocks, so a div accepted by mistake would show up as a
    // fourth tag.
    QTest::newRow("which divs are blocks")
        << html("<div class=Col2><div class=\"item c3\"><section class=yuwen1></section>"
                "<div class=\"XueKe shuxue1\"><div class=\"tab-1\"><div class=\"A1 b\">"
                "<div class=ShengWu><div class=XueZhong></div></div>"
                "<div class=ShengWu><div class=XueZhong></div></div>"
                "<div class=ShengWu><div class=XueZhong></div></div>"
                "<div class=ShengWu><div class=XueZhong></div></div>"
                "</div></div></div></div></div>")
        << QStringList{"item", "XueKe", "tab-1"}
        << "item: 课程名{}\nXueKe: 课程名{}\ntab-1: 课程名{}";
    // "Col2" is no block, so the section has nothing to pair with and its lesson is not reported
    // anywhere.
    QTest::newRow("sections without blocks")
        << html("<div class=Col2><div class=ShengWu><div class=XueZhong><ul><li>"
                "<a href=/a.html><h3>t</h3></a></li></ul></div></div></div>")
        << QStringList{} << "";
    QTest::newRow("empty page") << QByteArray() << QStringList{} << "";
}

void TestCatalogue::week_page()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, tags);
    QFETCH(QString, catalogue);
    const HtmlDocument doc(page);
    const CatalogueReading reading = read_week_page(doc);
    QCOMPARE(reading.tags, tags);
    QCOMPARE(dump(reading.catalogue), catalogue);
}

void TestCatalogue::review_page_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("catalogue");

    const auto a = lesson("甲", "/weike/a.html");
    const auto b = lesson("乙", "/tbkt/b.html");
    // Where the week reader would make a sequence of two editions, the review reader joins their
    // lessons in one list and gives it the default type.
    QTest::newRow("headings are ignored")
        << pages::review_page({{"yuwen1", {edition("人教版", {a}), edition("北师大版", {b})}},
                               {"daode1", {edition("统编版", {})}}})
        << QStringList{"yuwen1", "daode1"}
        << "yuwen1: 课程名{微课-甲=/weike/a.html, 一师一优-乙=/tbkt/b.html}\ndaode1: 课程名{}";
    QTest::newRow("repeated tag")
        << pages::review_page({pages::subject("wuli1", {a}), pages::subject("wuli1", {b})})
        << QStringList{"wuli1", "wuli1"} << "wuli1: 课程名{一师一优-乙=/tbkt/b.html}";
    // The review reader pairs blocks with XueZhong divs. One block takes the first of the two
    // lists, so edition B is lost; the caller has to choose the reader that fits the page.
    QTest::newRow("a week page read as a review page pairs its edition lists")
        << pages::week_page({{"yuwen1", {edition("A", {a}), edition("B", {b})}}})
        << QStringList{"yuwen1"} << "yuwen1: 课程名{微课-甲=/weike/a.html}";
    QTest::newRow("empty page") << QByteArray("<html></html>") << QStringList{} << "";
}

void TestCatalogue::review_page()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, tags);
    QFETCH(QString, catalogue);
    const HtmlDocument doc(page);
    const CatalogueReading reading = read_review_page(doc);
    QCOMPARE(reading.tags, tags);
    QCOMPARE(dump(reading.catalogue), catalogue);
}

void TestCatalogue::week_items_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("items");

    const QStringList weeks{" 第一周 ", "\n第二周（3月2日-3月6日）\t", "第三周"};
    // The texts come back with spaces, tabs and line breaks untouched; trimming is left to the
    // caller.
    QTest::newRow("grade page") << pages::grade_page(weeks) << weeks;
    // The list lies inside two ZhouYi_Xia divs but is read once, and the ul outside them is
    // ignored. An item's text includes that of its nested items, hence 第一周上 followed by 上.
    QTest::newRow("nested items, each list once")
        << html("<ul><li>导航</li></ul><div class=ZhouYi_Xia><div class=ZhouYi_Xia><ul>"
                "<li>第<b>一</b>周<ul><li>上</li></ul></li></ul></div></div>")
        << QStringList{"第一周上", "上"};
    QByteArray deep = "<div class=ZhouYi_Xia><ul>";
    QStringList texts;
    for (int i = 0; i < 300; ++i) {
        deep += "<li>" + QByteArray::number(i) + "<ul>";
        // Each new item lies inside all earlier ones, so its number is appended to each of their
        // texts before it gets its own. After i = 2 the list is "012", "12", "2".
        for (QString &t : texts) t += QString::number(i);
        texts << QString::number(i);
    }
    QTest::newRow("deeply nested items") << html(deep) << texts;
    QTest::newRow("no week list") << pages::grade_page({}) << QStringList{};
}

void TestCatalogue::week_items()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, items);
    const HtmlDocument doc(page);
    QCOMPARE(read_week_items(doc), items);
}

void TestCatalogue::stream_address_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("expected");  // null: no address

    const QString url = QStringLiteral("http://video.example:81/hls/123/index.m3u8");
    QTest::newRow("lesson page") << pages::lesson_page(url) << url;
    // The match runs to the last quote on the line, not to the next one, so whatever follows the
    // address on that line is taken along.
    QTest::newRow("rest of the line up to its last quote")
        << html("<script>p({file: \"a.m3u8\", type: \"hls\"});\nx = \"y\";</script>")
        << "a.m3u8\", type: \"hls";
    // The first script that has the player text decides. Its address has no closing quote on the
    // same line, so the result is empty and the second script is not tried.
    QTest::newRow("quote only on a later line: no address, later scripts unused")
        << html("<script>p({file: \"a.m3u8\nend\"})</script><script>file: \"b.m3u8\"</script>")
        << QString();
    // Inside the chosen script the search does go on: the first line lacks a closing quote, the
    // second line matches.
    QTest::newRow("a later file on its own line")
        << html("<script>file: \"a\nfile: \"b.m3u8\"</script>") << "b.m3u8";
    QTest::newRow("CRLF line ends")
        << html("<script>\r\nvar p = {\r\n  file: \"http://x/a.m3u8\",\r\n};\r\n</script>")
        << "http://x/a.m3u8";
    QTest::newRow("second script has the player")
        << html("<script src=/j.js></script><script>var file = 1;</script><p>file: \"p\"</p>"
                "<script>\n  file: \"http://x/s.m3u8\",\n</script>")
        << "http://x/s.m3u8";
    // The space after the colon is required, and text outside script elements is not searched.
    QTest::newRow("no player script")
        << html("<script>file:\"a\"</script><p>file: \"x\"</p>") << QString();
}

void TestCatalogue::stream_address()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, expected);
    const HtmlDocument doc(page);
    // The qualifier is needed: inside this class the plain name finds the test slot, which hides
    // the function of the library.
    const auto got = site::stream_address(doc);
    // A null expected string means "no address", which an empty string does not, so the presence
    // of a result is checked before its value.
    QCOMPARE(got.has_value(), !expected.isNull());
    if (got) QCOMPARE(*got, expected);
}

// Generated pages that once made the reading quadratic; the expected catalogue is
// built beside each page. A null expectation: the page is refused as unreadable.
void TestCatalogue::hostile_pages_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("week");
    QTest::addColumn<QString>("expected");

    const QByteArray section = "<div class=\"yuwen1\"><div class=\"XueZhong\"><ul>";
    const int deep = 3000;
    QByteArray nested = section;
    QStringList lessons;
    for (int i = 0; i < deep; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Tags are left open and the parser closes them at the end of the page, so item i contains
        // all later items. Each still finds its own link and h3 first, and 3000 separate lessons
        // are expected.
        nested += "<li><a href=\"/weike/" + n + ".html\"><h3>" + n + "</h3></a><ul>";
        lessons << QStringLiteral("微课-%1=/weike/%1.html").arg(i);
    }
    QTest::newRow("lists nested in items") << nested << false
                                           << "yuwen1: 课程名{" + lessons.join(", ") + "}";

    QByteArray bare = section;
    // None of these items has a link or h3 of its own, so each one resolves to the pair at the
    // bottom. Equal titles collapse, and a single lesson is left.
    for (int i = 0; i < deep; ++i) bare += "<li><ul>";
    bare += "<li><a href=\"/cetv/end.html\"><h3>底</h3></a>";
    QTest::newRow("every nested item shares the one link at the bottom")
        << bare << false << "yuwen1: 课程名{CETV-底=/cetv/end.html}";

    QByteArray spans = section + "<li>";
    for (int i = 0; i < 100000; ++i) spans += "<span>";
    spans += "<a href=\"/weike/s.html\"><h3>深</h3></a>";
    QTest::newRow("item deep inside inline elements")
        << spans << false << "yuwen1: 课程名{微课-深=/weike/s.html}";

    QByteArray wide = "<div class=nav>";
    QStringList entries;
    // All 200 blocks come first and the 200 sections follow outside them, so the match rests on
    // position alone: block k7x1 belongs to the eighth section.
    for (int s = 0; s < 200; ++s) wide += "<div class=\"k" + QByteArray::number(s) + "x1\"></div>";
    wide += "</div>";
    for (int s = 0; s < 200; ++s) {
        wide += "<div class=ShengWu><div class=BiYi>版</div><div class=XueZhong><ul>";
        QStringList list;
        for (int i = 0; i < 25; ++i) {
            // Numbers do not repeat across sections: section 3 uses 300 to 324. A lesson put under
            // the wrong subject would therefore be noticed.
            const QByteArray n = QByteArray::number(s * 100 + i);
            wide += "<li><a href=\"/tbkt/" + n + ".html\"><h3>" + n + "</h3></a></li>";
            list << QStringLiteral("一师一优-%1=/tbkt/%1.html").arg(s * 100 + i);
        }
        wide += "</ul></div></div>";
        entries << QStringLiteral("k%1x1: 版{%2}").arg(s).arg(list.join(", "));
    }
    QTest::newRow("many subjects") << wide << true << entries.join("\n");

    QByteArray divs;
    // Depth is refused for these divs although 100000 nested spans are accepted in the row above,
    // so the limit cannot be one plain count of open elements.
    for (int i = 0; i < 40000; ++i) divs += "<div>";
    QTest::newRow("divs nested too deep for the parser")
        << divs + section + "<li><a href=/weike/1.html><h3>1</h3></a>" << false << QString();

    QByteArray sections;
    // Each div is both a subject block and a section, and all of them contain the whole list: 2000
    // sections with 2000 items each would mean 4,000,000 lessons. The reader is expected to give
    // up with a PageError.
    for (int i = 0; i < 2000; ++i)
        sections += "<div class=\"s" + QByteArray::number(i) + "x1 XueZhong\">";
    sections += "<ul>";
    for (int i = 0; i < 2000; ++i)
        sections += "<li><a href=/weike/" + QByteArray::number(i) + ".html><h3>t" +
                    QByteArray::number(i) + "</h3></a></li>";
    QTest::newRow("nested sections each holding every item")
        << sections << false << QString();
}

void TestCatalogue::hostile_pages()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, week);
    QFETCH(QString, expected);
    QString got;
    // Parsing and reading both stand inside the try, because a page may be refused at either step.
    // A refusal has to carry a reason and is a failure if the row expected a catalogue.
    try {
        const HtmlDocument doc(page);
        got = dump((week ? read_week_page(doc) : read_review_page(doc)).catalogue);
    } catch (const PageError &e) {
        QVERIFY2(expected.isNull(), qPrintable(e.reason()));
        QVERIFY(!e.reason().isEmpty());
        return;
    }
    QVERIFY2(!expected.isNull(), "the page was read although it should be refused");
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
