#pragma once

#include <QString>
#include <QTextDocumentFragment>
#include <memory>

#include "app/main_korvane.h"
#include "fakesite/fake_site.h"
#include "fakesite/scripted_dialogs.h"

// Adds a lesson to the window's selection as a picker click would, under these names.
inline void add_lesson(MainKorvane &w, const QString &name, const QString &path,
                       const QString &grade = QStringLiteral("三年级"),
                       const QString &week = QStringLiteral("第一周"),
                       const QString &subject = QStringLiteral("数学"))
{
    w.grade_name = grade;
    w.week_name = week;
    w.subject_name = subject;
    w.down_subject(name, path);
}

// Starts the course site the window's pages and lessons come from.
inline bool window_reads(FakeSite &site)
{
    if (!site.start()) return false;
    qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
    return true;
}

// A fresh window whose boxes answer from the script and whose downloads go under root.
inline std::unique_ptr<MainKorvane> scripted_window(ScriptedDialogs &dialogs, const QString &root)
{
    dialogs = ScriptedDialogs();
    auto w = std::make_unique<MainKorvane>();
    w->set_dialogs(&dialogs);
    w->download_path = root;
    return w;
}

// The status line as a person reads it whole, links as their texts: where the line had to be
// shortened to keep its links in view, its tooltip holds all of it.
inline QString whole_status(const MainKorvane &w)
{
    const QString tip = w.label->toolTip();
    return tip.isEmpty() ? QTextDocumentFragment::fromHtml(w.label->text()).toPlainText() : tip;
}
