#include "app/selected_lessons.h"

const SelectedLesson *SelectedLessons::find(const QString &name) const
{
    if (!names.contains(name)) return nullptr;
    for (const SelectedLesson &l : items)
        if (l.name == name) return &l;
    return nullptr;
}

const SelectedLesson *SelectedLessons::find(quint64 serial) const
{
    const int i = position(serial);
    return i >= 0 ? &items[i] : nullptr;
}

QString SelectedLessons::page_key(const QString &site, const QString &path)
{
    // A base address with or without its last "/" is the same site.
    QString base = site;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QLatin1Char('\n') + path;
}

quint64 SelectedLessons::add(const QString &name, const QString &path, const QString &file_name,
                             const QString &grade, const QString &site)
{
    SelectedLesson lesson;
    lesson.name = name;
    lesson.path = path;
    lesson.file_name = file_name;
    lesson.grade = grade;
    lesson.site = site;
    return add(std::move(lesson));
}

quint64 SelectedLessons::add(SelectedLesson lesson)
{
    lesson.serial = next_serial++;
    ++names[lesson.name];
    ++pages[page_key(lesson.site, lesson.path)];
    ++files[lesson.file_name];
    at.insert(lesson.serial, items.size());
    items.append(std::move(lesson));
    return items.last().serial;
}

void SelectedLessons::drop(QHash<QString, int> &counts, const QString &key)
{
    auto it = counts.find(key);
    if (it != counts.end() && --it.value() <= 0) counts.erase(it);
}

void SelectedLessons::remove(quint64 serial)
{
    const int i = position(serial);
    if (i < 0) return;
    drop(names, items[i].name);
    drop(pages, page_key(items[i].site, items[i].path));
    drop(files, items[i].file_name);
    at.remove(serial);
    items.remove(i);
    // The lessons after it move up one place.
    for (int j = i; j < items.size(); ++j) at[items[j].serial] = j;
}

void SelectedLessons::clear()
{
    items.clear();
    names.clear();
    pages.clear();
    files.clear();
    at.clear();
}
