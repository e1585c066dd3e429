#include "app/selected_lessons.h"

const SelectedLesson *SelectedLessons::find(const QString &name) const
{
    for (const SelectedLesson &l : items)
        if (l.name == name)
            return &l;
    return nullptr;
}

bool SelectedLessons::add(const QString &name, const QString &path, const QString &file_name,
                          const QString &grade, const QString &site)
{
    if (contains(name))
        return false;
    items.append({name, path, file_name, grade, site, next_serial++});
    return true;
}

void SelectedLessons::remove(const QString &name)
{
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].name == name) {
            items.remove(i);
            return;
        }
    }
}

bool SelectedLessons::still_selected(const SelectedLesson &lesson) const
{
    const SelectedLesson *now = find(lesson.name);
    return now && now->serial == lesson.serial;
}
