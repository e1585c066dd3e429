#pragma once

#include "download/dialogs.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Answers the program's dialogs from a script and remembers what was shown.
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        QString kind;  // "information", "yes_no", "four", "folder"
        QString title;
        QString text;
        QObject *parent;
        QString informative = {};  // information_detailed only
        QString detail = {};
    };

    QList<Shown> shown;
    QList<bool> yes_no_answers;          // taken in order; default No
    QList<Answer> four_answers;          // taken in order; default other
    QList<QString> folder_answers;       // taken in order; default cancel ("")
    QString last_folder_start;
    std::function<void()> on_show;       // runs inside every dialog, e.g. to act mid-batch

    void information(QObject *parent, const QString &title, const QString &text) override
    {
        record("information", parent, title, text);
    }
    bool warning_yes_no(QObject *parent, const QString &title, const QString &text) override
    {
        record("yes_no", parent, title, text);
        return yes_no_answers.isEmpty() ? false : yes_no_answers.takeFirst();
    }
    // Recorded as an information box, so texts("information") lists it too.
    void information_detailed(QObject *parent, const QString &title, const QString &text,
                              const QString &informative, const QString &detail) override
    {
        shown.append({QStringLiteral("information"), title, text, parent, informative, detail});
        if (on_show)
            on_show();
    }
    Answer warning_four(QObject *parent, const QString &title, const QString &text) override
    {
        record("four", parent, title, text);
        return four_answers.isEmpty() ? Answer::other : four_answers.takeFirst();
    }
    QString existing_directory(QObject *parent, const QString &caption,
                               const QString &start) override
    {
        last_folder_start = start;
        record("folder", parent, caption, start);
        return folder_answers.isEmpty() ? QString() : folder_answers.takeFirst();
    }

    QStringList texts(const QString &kind) const
    {
        QStringList out;
        for (const Shown &s : shown)
            if (s.kind == kind)
                out << s.text;
        return out;
    }

private:
    void record(const char *kind, QObject *parent, const QString &title, const QString &text)
    {
        shown.append({QString::fromLatin1(kind), title, text, parent});
        if (on_show)
            on_show();
    }
};
