#include "site/html.h"

#include <QtTest>
#include <ctime>

#include "loop_gap.h"
#include "net/limits.h"
#include "site/catalogue.h"
#include "site/markup_scan.h"
#include "site/page_fetch.h"

using site::Element;
using site::HtmlDocument;

namespace {

// The time bound holds for an optimised build; unoptimised or under the sanitizers our
// own code (the pre-scan, the reading) runs several times slower. It bounds processor
// time, all threads together, so that other work on the machine does not count.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr int slowdown = 1;
#else
constexpr int slowdown = 5;
#endif

// The id attributes of the elements, in order: a readable picture of a result.
QStringList ids(const QVector<Element> &elements)
{
    QStringList out;
    for (const Element &e : elements) out << e.attr(QStringLiteral("id"));
    return out;
}

}  // namespace

class TestHtml : public QObject {
    Q_OBJECT

private slots:
    void select_data();
    void select();
    void select_within_element();
    void text_is_joined_and_untrimmed();
    void first_and_attributes();
    void tag_names();
    void decoding_data();
    void decoding();
    void tag_soup();
    void deep_nesting();
    void scan_follows_the_parser_data();
    void scan_follows_the_parser();
    void large_pages_never_hold_the_loop_data();
    void large_pages_never_hold_the_loop();
};

void TestHtml::select_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("tag at any depth")
        << QByteArray("<div id=a><p id=b><span><p id=x></span></p></div><p id=c>") << "p"
        << QStringList{"b", "x", "c"};
    QTest::newRow("class among several, any ASCII whitespace")
        << QByteArray("<div class=\"k\tXueZhong\nz\" id=a></div><div class=XueZhongs id=b>")
        << ".XueZhong" << QStringList{"a"};
    QTest::newRow("class is case-sensitive")
        << QByteArray("<div class=BiYi id=a></div>") << ".biyi" << QStringList{};
    QTest::newRow("tag.class")
        << QByteArray("<div class=k id=a><span class=k id=b></span><span id=c></span></div>")
        << "span.k" << QStringList{"b"};
    QTest::newRow("descendant combinator")
        << QByteArray("<ul><li id=out></li></ul><div class=ZhouYi_Xia><ul><li id=w1>"
                      "<li id=w2></ul></div>")
        << ".ZhouYi_Xia li" << QStringList{"w1", "w2"};
    QTest::newRow("nested matches appear once")
        << QByteArray("<div class=w id=o><div class=w><ul><li id=1></li></ul></div></div>")
        << ".w li" << QStringList{"1"};
    QTest::newRow("nested results in document order")
        << QByteArray("<ul><li id=1><ul><li id=2></li></ul></li><li id=3></li></ul>") << "li"
        << QStringList{"1", "2", "3"};
    QTest::newRow("order of steps matters")
        << QByteArray("<div class=b><div class=a><ul><li id=1></li></ul></div></div>")
        << ".b .a li" << QStringList{"1"};
    QTest::newRow("ancestor steps out of order")
        << QByteArray("<div class=b><div class=a><ul><li id=1></li></ul></div></div>")
        << ".a .b li" << QStringList{};
    QTest::newRow("one element serves one step only")
        << QByteArray("<div class=\"a b\"><ul><li id=1></li></ul></div>") << ".a .b li"
        << QStringList{};
    QTest::newRow("selector tag case")
        << QByteArray("<UL><LI id=1></LI></UL>") << "LI" << QStringList{"1"};
    QTest::newRow("empty selector") << QByteArray("<p id=1>") << "" << QStringList{};
    QTest::newRow("lone dot") << QByteArray("<p id=1>") << "." << QStringList{};
}

void TestHtml::select()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, selector);
    QFETCH(QStringList, expected);
    const HtmlDocument doc(html);
    QCOMPARE(ids(doc.select(selector)), expected);
}

void TestHtml::select_within_element()
{
    const HtmlDocument doc(
        "<div class=outer id=o><div class=XueZhong id=s><div class=XueZhong id=inner>"
        "<ul><li id=1></li></ul></div></div></div><div class=XueZhong id=later>");
    const Element section = doc.select(QStringLiteral(".XueZhong")).first();
    QCOMPARE(section.attr("id"), QStringLiteral("s"));
    // The element itself is not among its own results; its ancestors still count.
    QCOMPARE(ids(section.select(QStringLiteral(".XueZhong"))), QStringList{"inner"});
    QCOMPARE(ids(section.select(QStringLiteral(".outer li"))), QStringList{"1"});
    QCOMPARE(ids(section.all(QStringLiteral("div"))), QStringList{"inner"});
}

void TestHtml::text_is_joined_and_untrimmed()
{
    const HtmlDocument doc(
        "<ul><li id=w>\n  第<b>一</b>周<!-- 注释 --> <i></i>\n</li></ul>"
        "<script>var a = \"<b>\";\nfile: \"x\"</script>");
    QCOMPARE(doc.all("li").first().text(), QStringLiteral("\n  第一周 \n"));
    QCOMPARE(doc.all("script").first().text(), QStringLiteral("var a = \"<b>\";\nfile: \"x\""));
    QCOMPARE(Element().text(), QString());
}

void TestHtml::first_and_attributes()
{
    const HtmlDocument doc(
        "<li id=item><span><a id=deep href=\"/a.html\">x</a></span><a id=second></a>"
        "<a id=empty href=\"\"></a></li>");
    const Element item = doc.all("li").first();
    const Element link = item.first(QStringLiteral("a"));
    QCOMPARE(link.attr("id"), QStringLiteral("deep"));
    QCOMPARE(link.attr("href"), QStringLiteral("/a.html"));
    QVERIFY(item.first(QStringLiteral("h3")).is_null());

    bool present = true;
    QCOMPARE(item.all("a").at(1).attr("href", &present), QString());
    QVERIFY(!present);
    QCOMPARE(item.all("a").at(2).attr("HREF", &present), QString());
    QVERIFY(present);
}

void TestHtml::tag_names()
{
    const HtmlDocument doc("<DIV class=\"  one\ftwo  \"><My-Widget id=w></My-Widget></DIV>");
    const Element div = doc.all("div").first();
    QCOMPARE(div.tag(), QStringLiteral("div"));
    QCOMPARE(div.class_names(), (QStringList{"one", "two"}));
    QCOMPARE(div.first(QStringLiteral("my-widget")).tag(), QStringLiteral("my-widget"));
    QCOMPARE(ids(doc.select(QStringLiteral("div my-widget"))), QStringList{"w"});
}

void TestHtml::decoding_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QString>("expected");

    const QString replacement(QChar::ReplacementCharacter);
    QTest::newRow("declared gbk, sent UTF-8")
        << QByteArray("<meta charset=\"gbk\"><h3>语文</h3>") << QStringLiteral("语文");
    QTest::newRow("declared in http-equiv")
        << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                      "<h3>数学</h3>")
        << QStringLiteral("数学");
    QTest::newRow("invalid byte") << QByteArray("<h3>a\xff" "b</h3>")
                                  << QStringLiteral("a") + replacement + QStringLiteral("b");
    QTest::newRow("real gbk bytes are not decoded as gbk")
        << QByteArray("<meta charset=\"gbk\"><h3>\xd3\xef</h3>") << replacement + replacement;
    QTest::newRow("truncated sequence, one mark per byte")
        << QByteArray("<h3>\xe8\xaf</h3>") << replacement + replacement;
}

void TestHtml::decoding()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, expected);
    const HtmlDocument doc(html);
    QCOMPARE(doc.root().first(QStringLiteral("h3")).text(), expected);
}

void TestHtml::tag_soup()
{
    const HtmlDocument doc(
        "<div class=ZhouYi_Xia><ul><li>一<li>二</div></span><p><li>三<table><li>四"
        "</td><div class=XueZhong><h3>标题<a href=/x.html>");
    QCOMPARE(doc.select(QStringLiteral(".ZhouYi_Xia li")).size(), 2);
    QCOMPARE(doc.select(QStringLiteral(".ZhouYi_Xia li")).at(1).text(), QStringLiteral("二"));
    QCOMPARE(doc.all("li").size(), 4);
    const Element section = doc.select(QStringLiteral(".XueZhong")).value(0);
    QVERIFY(!section.is_null());
    QCOMPARE(section.first(QStringLiteral("a")).attr("href"), QStringLiteral("/x.html"));
}

void TestHtml::deep_nesting()
{
    // Deep enough to overflow any recursive walk or recursive free.
    QByteArray html = "<div class=ZhouYi_Xia>";
    for (int i = 0; i < 400000; ++i) html += "<span>";
    html += "<li>深</li>";
    const HtmlDocument doc(html);
    QCOMPARE(doc.select(QStringLiteral(".ZhouYi_Xia li")).size(), 1);
    QCOMPARE(doc.root().text(), QStringLiteral("深"));
    QCOMPARE(doc.root().first(QStringLiteral("li")).text(), QStringLiteral("深"));
}

void TestHtml::scan_follows_the_parser_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<bool>("quadratic");  // how the parser's own work grows with the page

    // Each span stays open, and each unmatched end tag makes the parser search the whole
    // stack for its element: work quadratic in the page.
    QTest::newRow("unmatched block end tags under open spans") << QByteArray("<span></section>")
                                                               << true;
    QTest::newRow("unmatched inline end tags under open spans") << QByteArray("<span></em>")
                                                                << true;
    // The block closes the paragraph, so nothing stays open: linear.
    QTest::newRow("paragraphs closed by blocks") << QByteArray("<p>x<div>y</div></section>")
                                                 << false;
    QTest::newRow("paragraphs closed by lists") << QByteArray("<p>x<ul><li>y</ul></address>")
                                                << false;
    QTest::newRow("nested divs") << QByteArray("<div>") << true;
    QTest::newRow("nested bold") << QByteArray("<b>x") << true;
    QTest::newRow("flat list items") << QByteArray("<li>x</section>") << false;
}

// The pre-scan's estimate grows as the parser's own work does: linear pages are read up
// to the size cap, quadratic ones are refused well before it.
void TestHtml::scan_follows_the_parser()
{
    QFETCH(QByteArray, unit);
    QFETCH(bool, quadratic);
    const qint64 small = site::parse_work(unit.repeated(2000), INT64_MAX).walks;
    const qint64 large = site::parse_work(unit.repeated(8000), INT64_MAX).walks;
    const double growth = double(large) / double(qMax<qint64>(1, small));
    QVERIFY2(quadratic ? growth > 12 : growth < 6, qPrintable(QString::number(growth)));

    const QByteArray page = unit.repeated((2 << 20) / unit.size());
    const bool refused = site::parse_work(page, site::max_parse_work).total() > site::max_parse_work;
    QCOMPARE(refused, quadratic);
}

void TestHtml::large_pages_never_hold_the_loop_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("readable");  // must be read; else it may be refused
    // Formatting elements make the parser search its whole stack at every tag; the others
    // nest (div), close their predecessor (li, a, nobr) or are ignored (table in table).
    for (const char *tag : {"b", "i", "em", "font", "a", "nobr", "div", "li", "table"}) {
        const QByteArray unit = QByteArray("<") + tag + ">";
        QTest::newRow(tag) << unit.repeated((1 << 20) / unit.size()) << false;
    }
    // Small, but each section holds every item: its reading is what takes long.
    QByteArray sections;
    for (int i = 0; i < 2500; ++i)
        sections += "<div class=\"s" + QByteArray::number(i) + "x1 XueZhong\">";
    sections += "<ul>";
    for (int i = 0; i < 2500; ++i)
        sections += "<li><a href=/weike/" + QByteArray::number(i) + ".html><h3>t" +
                    QByteArray::number(i) + "</h3></a></li>";
    QTest::newRow("nested sections") << sections << false;
    // An ordinary review page of lesson lists near the size cap is read.
    QByteArray ordinary = "<div class=\"yuwen1\"><div class=\"XueZhong\"><ul>";
    const qint64 cap = net::Limits().max_page_bytes;
    for (int n = 0; ordinary.size() < cap - 200; ++n)
        ordinary += "<li><a href=\"/weike/" + QByteArray::number(n) + ".html\"><img src=\"/i/" +
                    QByteArray::number(n) + ".jpg\"><h3>第" + QByteArray::number(n) +
                    "课 认识图形</h3><p>主讲教师</p></a></li>\n";
    QTest::newRow("ordinary page near the size cap") << ordinary + "</ul></div></div>" << true;
}

// A page read as the program reads a page that has arrived: read or refused in bounded
// time, the event loop served all along.
void TestHtml::large_pages_never_hold_the_loop()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, readable);

    const auto cpu_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1000 + t.tv_nsec / 1000000;
    };
    const qint64 start = cpu_ms();
    const LoopGap gap;
    qint64 spent = 0;  // until read or refused; the tree is freed after, on a worker
    try {
        const std::unique_ptr<HtmlDocument> doc = site::parse_page(page);
        const bool read = !site::read_review_page(*doc).catalogue.empty();
        spent = cpu_ms() - start;
        QVERIFY(read || !readable);
    } catch (const site::PageError &e) {
        spent = cpu_ms() - start;
        QVERIFY2(!readable, qPrintable(e.reason()));
        QVERIFY2(e.unreadable_page(), qPrintable(e.reason()));
    }
    QVERIFY2(gap.longest_own_ms() <= 100, qPrintable(QString::number(gap.longest_own_ms())));
    // A hostile page is refused before it costs much. Reading an ordinary page near the size
    // cap is real work whose speed bench_reader measures; here it only has to end.
    if (!readable) QVERIFY2(spent < 2000 * slowdown, qPrintable(QString::number(spent)));
}

QTEST_GUILESS_MAIN(TestHtml)
#include "tst_html.moc"
