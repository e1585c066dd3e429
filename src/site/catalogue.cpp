#include "site/catalogue.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "site/off_loop.h"
#include "site/page_fetch.h"
#include "site/page_index.h"

namespace site {

namespace {

const QString no_heading = QStringLiteral("课程名");

// A subject block is a div with a class name such as "yuwen1"; \d takes any
// Unicode decimal digit, as the site's own scripts do.
bool is_subject_block(const Element &div)
{
    static const QRegularExpression tag_pattern(QStringLiteral("^[a-z].*\\d"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QStringList names = div.class_names();
    return std::any_of(names.begin(), names.end(),
                       [](const QString &name) { return tag_pattern.match(name).hasMatch(); });
}

// The reading's work is bounded by the page's own size: nested sections and nested
// items make every container re-read what it holds, and a hostile page could ask for
// far more work, and a far larger catalogue, than its bytes suggest.
class Reading {
public:
    explicit Reading(const HtmlDocument &doc)
        : index(doc,
                {QStringLiteral("div"), QStringLiteral("li"), QStringLiteral("a"),
                 QStringLiteral("h3")},
                {QStringLiteral("XueZhong"), QStringLiteral("ShengWu"), QStringLiteral("BiYi"),
                 QStringLiteral("ZhouYi_Xia")}),
          budget(8 * (qint64(index.element_count()) + index.joined_text_size()) + (1 << 20))
    {
    }

    PageIndex index;

    QVector<const Placed *> subject_blocks() const
    {
        QVector<const Placed *> blocks;
        for (const Placed &div : index.tagged(QStringLiteral("div")))
            if (is_subject_block(div.element)) blocks.append(&div);
        return blocks;
    }

    // Items without a link, without an href or without an h3 are skipped quietly.
    void read_lessons(const Placed &container, LessonList &list)
    {
        QHash<QString, int> position;  // keeps long lists linear
        const PlacedList &items = index.tagged(QStringLiteral("li"));
        const auto [first, last] = PageIndex::inside(items, container);
        spend(last - first);
        for (int i = first; i < last; ++i) {
            const Lesson &lesson = item(i);
            if (!lesson.usable) continue;
            const auto known = position.constFind(lesson.title);
            if (known != position.constEnd()) {
                list.lessons[*known].second = lesson.href;
            } else {
                position.insert(lesson.title, list.lessons.size());
                list.lessons.append({lesson.title, lesson.href});
            }
        }
    }

    QString text(const Placed &p)
    {
        auto known = texts.constFind(p.pos);
        if (known != texts.constEnd()) return *known;
        spend(index.text_size(p));
        return *texts.insert(p.pos, index.text(p));
    }

    void spend(qint64 units)
    {
        budget -= units;
        if (budget < 0) throw PageError(QStringLiteral("目录页结构过于复杂，无法读取"));
    }

private:
    struct Lesson {
        bool usable = false;
        QString title;
        QString href;
    };

    qint64 budget;
    std::vector<Lesson> lessons;  // by item number; an item reads the same in every container
    std::vector<bool> read;
    QHash<int, QString> texts;  // by element position

    // The first element of list inside of, or null.
    const Placed *first_inside(const PlacedList &list, const Placed &of)
    {
        const auto [first, last] = PageIndex::inside(list, of);
        return first < last ? &list[size_t(first)] : nullptr;
    }

    const Lesson &item(int i)
    {
        if (lessons.empty()) {
            lessons.resize(index.tagged(QStringLiteral("li")).size());
            read.resize(lessons.size());
        }
        if (read[size_t(i)]) return lessons[size_t(i)];
        const Placed &li = index.tagged(QStringLiteral("li"))[size_t(i)];
        Lesson &lesson = lessons[size_t(i)];
        read[size_t(i)] = true;
        const Placed *link = first_inside(index.tagged(QStringLiteral("a")), li);
        bool has_href = false;
        if (link != nullptr) lesson.href = link->element.attr(QStringLiteral("href"), &has_href);
        const Placed *heading = has_href && lesson.href != QLatin1String("javascript:void(0);")
                                    ? first_inside(index.tagged(QStringLiteral("h3")), li)
                                    : nullptr;
        if (heading != nullptr) {
            lesson.usable = true;
            lesson.title = title_format(lesson.href, text(*heading));
        }
        return lesson;
    }
};

// For each of the first pairs blocks: whether its entry is the one that stands, that
// is, no later pair has the same tag.
QVector<bool> last_of_each_tag(const QVector<const Placed *> &blocks, int pairs)
{
    QVector<bool> last(pairs, false);
    QSet<QString> seen;
    for (int i = pairs - 1; i >= 0; --i) {
        const QString tag = blocks[i]->element.class_names().first();
        last[i] = !seen.contains(tag);
        seen.insert(tag);
    }
    return last;
}

}  // namespace

void LessonList::insert(const QString &title, const QString &path)
{
    for (auto &lesson : lessons) {
        if (lesson.first == title) {
            lesson.second = path;
            return;
        }
    }
    lessons.append({title, path});
}

void Catalogue::set(const QString &tag, const CatalogueEntry &entry)
{
    const auto known = index.constFind(tag);
    if (known != index.constEnd()) {
        entries[*known].second = entry;
        return;
    }
    index.insert(tag, entries.size());
    entries.append({tag, entry});
}

const CatalogueEntry *Catalogue::find(const QString &tag) const
{
    const auto known = index.constFind(tag);
    return known == index.constEnd() ? nullptr : &entries[*known].second;
}

QStringList Catalogue::tags() const
{
    QStringList keys;
    for (const auto &item : entries) keys << item.first;
    return keys;
}

QString title_format(const QString &href, const QString &title)
{
    QString prefix;
    if (href.contains(QLatin1String("weike")))
        prefix = QStringLiteral("微课-");
    else if (href.contains(QLatin1String("cetv")))
        prefix = QStringLiteral("CETV-");
    else
        prefix = QStringLiteral("一师一优-");
    QString cleaned;
    cleaned.reserve(prefix.size() + title.size());
    cleaned += prefix;
    for (QChar c : title)
        if (c != u'?' && c != u'*' && c != u'\t' && c != u'\n' && c != u'\r') cleaned += c;
    return cleaned;
}

namespace {

CatalogueReading review_reading(const HtmlDocument &doc)
{
    Reading r(doc);
    const PlacedList &sections = r.index.classed(QStringLiteral("XueZhong"));
    const QVector<const Placed *> blocks = r.subject_blocks();
    CatalogueReading reading;
    const int pairs = std::min(int(sections.size()), blocks.size());
    const QVector<bool> built = last_of_each_tag(blocks, pairs);
    for (int i = 0; i < pairs; ++i) {
        const QString tag = blocks[i]->element.class_names().first();
        reading.tags << tag;
        LessonList list;
        list.type = no_heading;
        // A tag met again replaces this entry; only its place is kept.
        if (built[i]) r.read_lessons(sections[size_t(i)], list);
        reading.catalogue.set(tag, list);
    }
    return reading;
}

CatalogueReading week_reading(const HtmlDocument &doc)
{
    Reading r(doc);
    const PlacedList &sections = r.index.classed(QStringLiteral("ShengWu"));
    const PlacedList &all_editions = r.index.classed(QStringLiteral("XueZhong"));
    const PlacedList &all_headings = r.index.classed(QStringLiteral("BiYi"));
    const QVector<const Placed *> blocks = r.subject_blocks();
    CatalogueReading reading;
    const int pairs = std::min(int(sections.size()), blocks.size());
    const QVector<bool> built = last_of_each_tag(blocks, pairs);
    for (int i = 0; i < pairs; ++i) {
        const Placed &section = sections[size_t(i)];
        const auto [first_edition, end_edition] = PageIndex::inside(all_editions, section);
        const auto [first_heading, end_heading] = PageIndex::inside(all_headings, section);
        const int editions = end_edition - first_edition;
        const int headings = end_heading - first_heading;
        const QString tag = blocks[i]->element.class_names().first();
        reading.tags << tag;
        r.spend(1);
        if (!built[i]) {
            reading.catalogue.set(tag, LessonSequence());
            continue;
        }
        if (editions == 1) {
            LessonList list;
            list.type = headings == 0 ? no_heading : r.text(all_headings[size_t(first_heading)]);
            r.read_lessons(all_editions[size_t(first_edition)], list);
            reading.catalogue.set(tag, list);
            continue;
        }
        LessonSequence sequence;
        const int lists = std::min(editions, headings);
        for (int k = 0; k < lists; ++k) {
            LessonList list;
            list.type = r.text(all_headings[size_t(first_heading + k)]);
            r.read_lessons(all_editions[size_t(first_edition + k)], list);
            sequence.append(list);
        }
        reading.catalogue.set(tag, sequence);
    }
    return reading;
}

QStringList week_item_texts(const HtmlDocument &doc)
{
    Reading r(doc);
    const PlacedList &bars = r.index.classed(QStringLiteral("ZhouYi_Xia"));
    const PlacedList &items = r.index.tagged(QStringLiteral("li"));
    QStringList texts;
    // An item counts once however many week bars hold it.
    size_t bar = 0;
    int covered_to = -1;
    for (const Placed &item : items) {
        while (bar < bars.size() && bars[bar].pos < item.pos) {
            covered_to = std::max(covered_to, bars[bar].end);
            ++bar;
        }
        if (item.pos < covered_to) texts << r.text(item);
    }
    return texts;
}

// Input waits until the reading is done, so that a click cannot start another page
// while this one is half read; painting, timers and transfers go on.
constexpr QEventLoop::ProcessEventsFlags while_reading = QEventLoop::ExcludeUserInputEvents;

// A small, easy page is read at once; its reading is bounded by its size.
template <typename T>
T read(const HtmlDocument &doc, T (*reading)(const HtmlDocument &))
{
    if (doc.size() <= small_page_bytes && doc.parse_forecast() <= quick_parse_work)
        return reading(doc);
    return off_loop_result<T>([&doc, reading] { return reading(doc); }, while_reading);
}

}  // namespace

CatalogueReading read_review_page(const HtmlDocument &doc) { return read(doc, &review_reading); }

CatalogueReading read_week_page(const HtmlDocument &doc) { return read(doc, &week_reading); }

QStringList read_week_items(const HtmlDocument &doc) { return read(doc, &week_item_texts); }

std::optional<QString> stream_address(const HtmlDocument &doc)
{
    static const QString pattern = QStringLiteral("file: \"(.*)\"");
    static const QRegularExpression anywhere(
        pattern,
        QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression one_line(pattern);
    for (const Element &script : doc.all(QStringLiteral("script"))) {
        const QString text = script.text();
        if (!anywhere.match(text).hasMatch()) continue;
        const QRegularExpressionMatch m = one_line.match(text);
        if (!m.hasMatch()) return std::nullopt;
        return m.captured(1);
    }
    return std::nullopt;
}

}  // namespace site
