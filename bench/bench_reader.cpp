// Times the page parser and the catalogue readers on generated pages:
// an ordinary catalogue page, deeply nested lists and deeply nested divs.
// bench_reader [max-bytes]   (default: 8 MiB, the page size cap)
#include <QByteArray>
#include <cstdio>
#include <ctime>
#include <functional>

#include "site/catalogue.h"
#include "site/markup_scan.h"
#include "site/page_fetch.h"

using namespace site;

namespace {

QByteArray lesson(int n)
{
    return "<li><a href=\"/tbkt/weike/" + QByteArray::number(n) + ".html\"><img src=\"/i/" +
           QByteArray::number(n) + ".jpg\"><h3>第" + QByteArray::number(n) +
           "课 认识图形</h3><p>主讲教师</p></a></li>\n";
}

// A week page of thirteen subjects with two editions each, filled up to size.
QByteArray ordinary_page(int size)
{
    const char *subjects[] = {"yuwen1",  "shuxue1",  "yingyux1", "daode1", "wuli1",
                              "huaxue1", "shengwu1", "lishi1",   "dili1",  "tiyu1",
                              "yinyue1", "meishu1",  "kexue1"};
    const int per_list = size / (13 * 2 * lesson(100000).size()) + 1;
    QByteArray page = "<!DOCTYPE html><html><head><title>课程</title></head><body><div class=nav>";
    for (const char *s : subjects) page += QByteArray("<div class=\"") + s + " XueKe\">x</div>";
    page += "</div>";
    int n = 0;
    for (int s = 0; s < 13; ++s) {
        page += "<div class=\"ShengWu\">";
        for (int e = 0; e < 2; ++e) {
            page += "<div class=\"BiYi\">版本" + QByteArray::number(e) +
                    "</div><div class=\"XueZhong\"><ul>";
            for (int i = 0; i < per_list; ++i) page += lesson(n++);
            page += "</ul></div>";
        }
        page += "</div>";
    }
    return page + "</body></html>";
}

// One review-page section whose items nest, each list inside the previous item.
QByteArray nested_lists(int size)
{
    QByteArray page = "<div class=\"yuwen1\"><div class=\"XueZhong\"><ul>";
    for (int n = 0; page.size() < size; ++n)
        page += "<li><a href=\"/weike/" + QByteArray::number(n) + ".html\"><h3>" +
                QByteArray::number(n) + "</h3></a><ul>";
    return page;
}

// An ordinary small section at the bottom of divs nested up to size.
QByteArray nested_divs(int size)
{
    QByteArray page;
    const QByteArray tail =
        "<div class=\"yuwen1\"><div class=\"XueZhong\"><ul>" + lesson(1) + "</ul></div></div>";
    while (page.size() + tail.size() < size) page += "<div>";
    return page + tail;
}

// Processor time, so that other work on the machine skews the figures less.
// Review sections nested in one another, each its own subject, over many items:
// every section holds every item below it.
QByteArray nested_sections(int size)
{
    QByteArray page;
    for (int i = 0; i < 5000; ++i)
        page += "<div class=\"s" + QByteArray::number(i) + "x1 XueZhong\">";
    page += "<ul>";
    for (int n = 0; page.size() < size; ++n) page += lesson(n);
    return page;
}

double ms(const std::function<void()> &f)
{
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    f();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

void run(const char *name, const QByteArray &page, bool week)
{
    double parse = 0, read = 0;
    int lessons = 0;
    QString failure;
    qint64 work = 0;
    const double scan = ms([&] { work = parse_work(page, INT64_MAX); });
    try {
        std::unique_ptr<HtmlDocument> doc;
        parse = ms([&] { doc = std::make_unique<HtmlDocument>(page); });
        read = ms([&] {
            const CatalogueReading r = week ? read_week_page(*doc) : read_review_page(*doc);
            for (const auto &item : r.catalogue.items()) {
                if (const auto *list = std::get_if<LessonList>(&item.second))
                    lessons += list->size();
                else
                    for (const LessonList &l : std::get<LessonSequence>(item.second))
                        lessons += l.size();
            }
        });
    } catch (const PageError &e) {
        failure = e.reason();
    }
    std::printf(
        "%-22s %9d bytes  parse-work %13lld (%6.1f ms)  parse %8.1f ms  read %8.1f ms (cpu)  "
        "lessons %7d  %s\n",
        name, int(page.size()), static_cast<long long>(work), scan, parse, read, lessons,
        failure.isEmpty() ? "" : qPrintable("refused: " + failure));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char *argv[])
{
    const int cap = argc > 1 ? QByteArray(argv[1]).toInt() : 8 << 20;
    run("ordinary 1 MB", ordinary_page(1 << 20), true);
    run("ordinary cap", ordinary_page(cap), true);
    for (int size : {200 << 10, 1 << 20, cap}) {
        run(qPrintable(QString("nested lists %1 KB").arg(size >> 10)), nested_lists(size), false);
        run(qPrintable(QString("nested divs %1 KB").arg(size >> 10)), nested_divs(size), false);
        run(qPrintable(QString("nested sections %1 KB").arg(size >> 10)), nested_sections(size),
            false);
    }
    return 0;
}
