#include "site/catalogue.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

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

QVector<Element> subject_blocks(const HtmlDocument &doc)
{
    QVector<Element> blocks;
    for (const Element &div : doc.all(QStringLiteral("div")))
        if (is_subject_block(div)) blocks.append(div);
    return blocks;
}

// Items without a link, without an href or without an h3 are skipped quietly.
void read_lessons(const Element &container, LessonList &list)
{
    QHash<QString, int> position;  // keeps long lists linear
    for (int i = 0; i < list.lessons.size(); ++i) position.insert(list.lessons[i].first, i);
    for (const Element &item : container.all(QStringLiteral("li"))) {
        const Element link = item.first(QStringLiteral("a"));
        if (link.is_null()) continue;
        bool has_href = false;
        const QString href = link.attr(QStringLiteral("href"), &has_href);
        if (!has_href || href == QLatin1String("javascript:void(0);")) continue;
        const Element heading = item.first(QStringLiteral("h3"));
        if (heading.is_null()) continue;
        const QString title = title_format(href, heading.text());
        const auto known = position.constFind(title);
        if (known != position.constEnd()) {
            list.lessons[*known].second = href;
        } else {
            position.insert(title, list.lessons.size());
            list.lessons.append({title, href});
        }
    }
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
    static const QRegularExpression removed(QStringLiteral("[?*\\t\\n\\r]"));
    QString prefix;
    if (href.contains(QLatin1String("weike")))
        prefix = QStringLiteral("微课-");
    else if (href.contains(QLatin1String("cetv")))
        prefix = QStringLiteral("CETV-");
    else
        prefix = QStringLiteral("一师一优-");
    return prefix + QString(title).remove(removed);
}

CatalogueReading read_review_page(const HtmlDocument &doc)
{
    const QVector<Element> sections = doc.select(QStringLiteral(".XueZhong"));
    const QVector<Element> blocks = subject_blocks(doc);
    CatalogueReading reading;
    const int pairs = std::min(sections.size(), blocks.size());
    for (int i = 0; i < pairs; ++i) {
        const QString tag = blocks[i].class_names().first();
        reading.tags << tag;
        LessonList list;
        list.type = no_heading;
        read_lessons(sections[i], list);
        reading.catalogue.set(tag, list);
    }
    return reading;
}

CatalogueReading read_week_page(const HtmlDocument &doc)
{
    const QVector<Element> sections = doc.select(QStringLiteral(".ShengWu"));
    const QVector<Element> blocks = subject_blocks(doc);
    CatalogueReading reading;
    const int pairs = std::min(sections.size(), blocks.size());
    for (int i = 0; i < pairs; ++i) {
        const QVector<Element> editions = sections[i].select(QStringLiteral(".XueZhong"));
        const QVector<Element> headings = sections[i].select(QStringLiteral(".BiYi"));
        const QString tag = blocks[i].class_names().first();
        reading.tags << tag;
        if (editions.size() == 1) {
            LessonList list;
            list.type = headings.isEmpty() ? no_heading : headings.first().text();
            read_lessons(editions.first(), list);
            reading.catalogue.set(tag, list);
            continue;
        }
        LessonSequence sequence;
        const int lists = std::min(editions.size(), headings.size());
        for (int k = 0; k < lists; ++k) {
            LessonList list;
            list.type = headings[k].text();
            read_lessons(editions[k], list);
            sequence.append(list);
        }
        reading.catalogue.set(tag, sequence);
    }
    return reading;
}

QStringList read_week_items(const HtmlDocument &doc)
{
    QStringList items;
    for (const Element &item : doc.select(QStringLiteral(".ZhouYi_Xia li"))) items << item.text();
    return items;
}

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
