#pragma once

#include "site/html.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>
#include <variant>

namespace site {

// Heading plus lesson title -> lesson page path, in first-occurrence order.
struct LessonList {
    QString type = QStringLiteral("课程名");
    QVector<QPair<QString, QString>> lessons;

    // A new title goes to the end; a known title keeps its place and takes the new path.
    void insert(const QString &title, const QString &path);
    int size() const { return lessons.size(); }
};

using LessonSequence = QVector<LessonList>;
using CatalogueEntry = std::variant<LessonList, LessonSequence>;

// Subject tag -> entry, in the order the subject blocks stand on the page.
class Catalogue {
public:
    // A tag met again keeps its first position and takes the new entry.
    void set(const QString &tag, const CatalogueEntry &entry);
    const CatalogueEntry *find(const QString &tag) const;
    QStringList tags() const;
    int size() const { return entries.size(); }
    bool empty() const { return entries.isEmpty(); }
    const QVector<QPair<QString, CatalogueEntry>> &items() const { return entries; }

private:
    QVector<QPair<QString, CatalogueEntry>> entries;
    QHash<QString, int> index;  // tag -> position in entries
};

// The result of reading one catalogue page: the catalogue and the tags of every pair.
struct CatalogueReading {
    Catalogue catalogue;
    QStringList tags;
};

// Lesson title from the lesson page path and the raw h3 text.
QString title_format(const QString &href, const QString &title);

// The readings run on a worker thread; meanwhile the event loop is served, user input
// held back until the reading is done.
CatalogueReading read_review_page(const HtmlDocument &doc);
CatalogueReading read_week_page(const HtmlDocument &doc);

// Texts of the week items (".ZhouYi_Xia li") of a grade page, untrimmed, in page order.
QStringList read_week_items(const HtmlDocument &doc);

// Stream address from a lesson page's player script, if there is one.
std::optional<QString> stream_address(const HtmlDocument &doc);

}  // namespace site
