#pragma once

#include <QString>

class QObject;

// The questions and messages of the program; the GUI implements them with the
// standard Qt dialogs, tests with scripted answers.
class Dialogs {
public:
    enum class Answer { yes_to_all, yes, no, no_to_all, other };

    virtual ~Dialogs() = default;
    // QMessageBox::information with the default OK button.
    virtual void information(QObject *parent, const QString &title, const QString &text) = 0;
    // QMessageBox::warning with Yes and No; true on Yes.
    virtual bool warning_yes_no(QObject *parent, const QString &title, const QString &text) = 0;
    // QMessageBox::warning with YesToAll, Yes, No and NoToAll, no default button.
    virtual Answer warning_four(QObject *parent, const QString &title, const QString &text) = 0;
    // QMessageBox::information with the reason as informative text and the technical
    // detail as detailed text (either may be empty).
    virtual void information_detailed(QObject *parent, const QString &title, const QString &text,
                                      const QString &informative, const QString &detail)
    {
        Q_UNUSED(detail);
        information(parent, title,
                    informative.isEmpty() ? text : text + QLatin1Char('\n') + informative);
    }
    // QMessageBox::warning with Yes and No where No is the default button and what Escape
    // or closing the box answers; true on Yes.
    virtual bool warning_yes_no_safe(QObject *parent, const QString &title, const QString &text)
    {
        return warning_yes_no(parent, title, text);
    }
    // QFileDialog::getExistingDirectory; empty when cancelled.
    virtual QString existing_directory(QObject *parent, const QString &caption,
                                       const QString &start) = 0;
};
