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
        QString kind;  // "information", "yes_no", "four", "folder", "input"
        QString title;
        QString text;
        QObject *parent;
        QString informative = {};  // information_detailed only
        QString detail = {};
        QString other = {};       // information_or: the second button's label
        bool unattended = false;  // shown while the box would have counted down
        bool closes = false;      // and said that its safe answer only closes it
    };

    QList<Shown> shown;
    QList<bool> yes_no_answers;          // taken in order; default No
    QList<Answer> four_answers;          // taken in order; default other
    QList<QString> folder_answers;       // taken in order; default cancel ("")
    QList<bool> other_answers;           // information_or: true picks the other button; default OK
    QList<QString> input_answers;        // text_input: taken in order; null or none: cancel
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
        note_countdown();
        if (on_show)
            on_show();
    }
    bool information_or(QObject *parent, const QString &title, const QString &text,
                        const QString &informative, const QString &detail,
                        const QString &other) override
    {
        shown.append(
            {QStringLiteral("information"), title, text, parent, informative, detail, other});
        note_countdown();
        if (on_show) on_show();
        return other_answers.isEmpty() ? false : other_answers.takeFirst();
    }
    std::optional<QString> text_input(QObject *parent, const QString &title, const QString &label,
                                      const QString &start) override
    {
        record("input", parent, title, label);
        shown.last().informative = start;
        const QString answer = input_answers.isEmpty() ? QString() : input_answers.takeFirst();
        if (answer.isNull())
            return std::nullopt;
        return answer;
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
    void note_countdown()
    {
        shown.last().unattended = unattended();
        shown.last().closes = unattended() && then() == Then::closes;
    }
    void record(const char *kind, QObject *parent, const QString &title, const QString &text)
    {
        shown.append({QString::fromLatin1(kind), title, text, parent});
        note_countdown();
        if (on_show)
            on_show();
    }
};
