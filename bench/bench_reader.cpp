// Times the page parser and the catalogue readers on generated pages, as the program
// reads a page that has arrived: the parse and the reading on a worker thread while the
// event loop is served. Pages: an ordinary catalogue page, deeply nested lists, divs and
// sections, and every element kind the parser knows nested in itself at 1 MiB and at the
// size cap. For each: the time until the page was read or refused (target 2 s) and the
// longest wait of the event loop meanwhile (target 100 ms). For each kind the pre-scan
// refuses, the parser's own time on the largest page of that kind the scan lets through.
// bench_reader [max-bytes [tag...]]   (default: 8 MiB, the page size cap; every tag)
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThreadPool>
#include <cstdio>
#include <ctime>
#include <functional>
#include <gumbo.h>

#include "loop_gap.h"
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

double ms(const std::function<void()> &f, clockid_t clock = CLOCK_PROCESS_CPUTIME_ID)
{
    timespec a{}, b{};
    clock_gettime(clock, &a);
    f();
    clock_gettime(clock, &b);
    return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

struct Outcome {
    double total_ms = 0;  // wall time until read or refused, the document freed
    double cpu_ms = 0;    // processor time of all threads meanwhile
    double wait_ms = 0;   // longest event-loop wait meanwhile
    int lessons = 0;
    QString failure;
};

Outcome read_as_the_program_does(const QByteArray &page, bool week)
{
    Outcome o;
    QThreadPool::globalInstance()->waitForDone();  // earlier pages' trees freed
    QElapsedTimer wall;
    LoopGap gap;
    timespec cpu_start{}, cpu_end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
    wall.start();
    try {
        std::unique_ptr<HtmlDocument> doc = parse_page(page);
        const CatalogueReading r = week ? read_week_page(*doc) : read_review_page(*doc);
        for (const auto &item : r.catalogue.items()) {
            if (const auto *list = std::get_if<LessonList>(&item.second))
                o.lessons += list->size();
            else
                for (const LessonList &l : std::get<LessonSequence>(item.second))
                    o.lessons += l.size();
        }
    } catch (const PageError &e) {
        o.failure = e.reason();
    }
    o.total_ms = double(wall.nsecsElapsed()) / 1e6;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
    o.cpu_ms = (cpu_end.tv_sec - cpu_start.tv_sec) * 1e3 + (cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e6;
    o.wait_ms = gap.longest_ms();
    return o;
}

void run(const char *name, const QByteArray &page, bool week)
{
    double parse = 0, read = 0;
    int lessons = 0;
    QString failure;
    qint64 work = 0;
    const double scan = ms([&] { work = parse_work(page, INT64_MAX).total(); });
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
    const Outcome whole = read_as_the_program_does(page, week);
    std::printf(
        "%-22s %9d bytes  parse-work %13lld (%6.1f ms)  parse %8.1f ms  read %8.1f ms (cpu)  "
        "whole %8.1f ms  longest wait %6.1f ms  lessons %7d  %s\n",
        name, int(page.size()), static_cast<long long>(work), scan, parse, read, whole.total_ms,
        whole.wait_ms, lessons, failure.isEmpty() ? "" : qPrintable("refused: " + failure));
    std::fflush(stdout);
}

QByteArray nested(const QByteArray &tag, int size)
{
    const QByteArray unit = "<" + tag + ">";
    QByteArray page;
    page.reserve(size);
    while (page.size() + unit.size() <= size) page += unit;
    return page;
}

// The parser's own processor time on a page, without the pre-scan.
double parser_ms(const QByteArray &page)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput *output = nullptr;
    QThreadPool::globalInstance()->waitForDone();
    const double t = ms(
        [&] { output = gumbo_parse_with_options(&options, page.constData(), size_t(page.size())); },
        CLOCK_THREAD_CPUTIME_ID);
    // The tree may be too deep for gumbo's recursive free; the process ends soon anyway.
    (void)output;
    return t;
}

// The largest nested page of tag the pre-scan lets through, by bisection on the size.
int largest_accepted(const QByteArray &tag, int refused_at)
{
    int low = 0, high = refused_at;
    while (high - low > 1024) {
        const int middle = low + (high - low) / 2;
        if (parse_work(nested(tag, middle), max_parse_work).total() > max_parse_work)
            high = middle;
        else
            low = middle;
    }
    return low;
}

void run_kind(const QByteArray &tag, const QList<int> &sizes)
{
    int refused_at = 0;
    for (int size : sizes) {
        const Outcome o = read_as_the_program_does(nested(tag, size), false);
        std::printf(
            "nested %-14s %5d KiB  %-8s  whole %8.1f ms (cpu %8.1f ms)  longest wait %6.1f ms%s\n",
            tag.constData(), size >> 10, o.failure.isEmpty() ? "read" : "refused", o.total_ms,
            o.cpu_ms, o.wait_ms,
                    o.total_ms > 2000 || o.wait_ms > 100 ? "  OVER TARGET" : "");
        std::fflush(stdout);
        if (!o.failure.isEmpty() && refused_at == 0) refused_at = size;
    }
    if (refused_at == 0) return;
    const int largest = largest_accepted(tag, refused_at);
    if (largest == 0) return;
    std::printf("nested %-14s largest page the scan reads: %5d KiB, parser alone %8.1f ms\n",
                tag.constData(), largest >> 10, parser_ms(nested(tag, largest)));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int cap = argc > 1 ? QByteArray(argv[1]).toInt() : 8 << 20;
    QList<QByteArray> tags;
    for (int i = 2; i < argc; ++i) tags << argv[i];
    if (tags.isEmpty()) {
        run("ordinary 1 MB", ordinary_page(1 << 20), true);
        run("ordinary cap", ordinary_page(cap), true);
        for (int size : {200 << 10, 1 << 20, cap}) {
            run(qPrintable(QString("nested lists %1 KB").arg(size >> 10)), nested_lists(size),
                false);
            run(qPrintable(QString("nested divs %1 KB").arg(size >> 10)), nested_divs(size),
                false);
            run(qPrintable(QString("nested sections %1 KB").arg(size >> 10)),
                nested_sections(size), false);
        }
        for (int t = 0; t < GUMBO_TAG_UNKNOWN; ++t)
            tags << gumbo_normalized_tagname(GumboTag(t));
    }
    for (const QByteArray &tag : tags) run_kind(tag, {1 << 20, cap});
    return 0;
}
