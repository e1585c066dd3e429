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
    for (const SelectedLesson &l : items)
        if (l.serial == serial) return &l;
    return nullptr;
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
    const quint64 serial = next_serial++;
    items.append({name, path, file_name, grade, site, serial});
    ++names[name];
    ++pages[page_key(site, path)];
    ++files[file_name];
    return serial;
}

void SelectedLessons::drop(QHash<QString, int> &counts, const QString &key)
{
    auto it = counts.find(key);
    if (it != counts.end() && --it.value() <= 0) counts.erase(it);
}

void SelectedLessons::remove(quint64 serial)
{
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].serial != serial) continue;
        drop(names, items[i].name);
        drop(pages, page_key(items[i].site, items[i].path));
        drop(files, items[i].file_name);
        items.remove(i);
        return;
    }
}

void SelectedLessons::clear()
{
    items.clear();
    names.clear();
    pages.clear();
    files.clear();
}
