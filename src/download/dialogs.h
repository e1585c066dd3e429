#pragma once

#include <QString>
#include <optional>

class QObject;

// The questions and messages of the program; the GUI implements them with the
// standard Qt dialogs, tests with scripted answers.
class Dialogs {
public:
    // countdown: nobody answered, and the box gave its safe answer (Yes) when its time ran out.
    enum class Answer { yes_to_all, yes, no, no_to_all, other, countdown };

    // How long a box waits for a person while nobody may be there.
    struct Countdown {
        int seconds = 60;
        int step_ms = 1000;  // one of those seconds; tests shorten it
    };

    virtual ~Dialogs() = default;

    // What the safe answer of a box that counts down leads to, as its line says: the work
    // goes on, or the box only closes (the work has stopped, or was never the box's to hold).
    enum class Then { goes_on, closes };
    // While on, every box closes itself after the countdown with its safe answer: OK, No, or
    // Yes for the already-downloaded question.
    void set_unattended(bool on, Then then = Then::goes_on)
    {
        unattended_now = on;
        unattended_then = then;
    }
    bool unattended() const { return unattended_now; }
    Then then() const { return unattended_then; }
    Countdown countdown;

    // The boxes a batch shows itself, which nobody may be there to answer, count down while
    // one of these lives; a box a person opened meanwhile waits for them.
    class Unattended {
    public:
        explicit Unattended(Dialogs *dialogs, Then then = Then::goes_on)
            : dialogs(dialogs),
              was_on(dialogs && dialogs->unattended_now),
              was_then(dialogs ? dialogs->unattended_then : Then::goes_on)
        {
            if (dialogs) dialogs->set_unattended(true, then);
        }
        ~Unattended()
        {
            if (dialogs) dialogs->set_unattended(was_on, was_then);
        }
        Unattended(const Unattended &) = delete;
        Unattended &operator=(const Unattended &) = delete;

    private:
        Dialogs *dialogs;
        bool was_on;
        Then was_then;
    };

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
    // information_detailed with a second button labelled other beside OK; OK stays the
    // default and what Escape answers. True when other was chosen.
    virtual bool information_or(QObject *parent, const QString &title, const QString &text,
                                const QString &informative, const QString &detail,
                                const QString &other)
    {
        Q_UNUSED(other);
        information_detailed(parent, title, text, informative, detail);
        return false;
    }
    // QInputDialog::getText starting from start; nothing when cancelled.
    virtual std::optional<QString> text_input(QObject *parent, const QString &title,
                                              const QString &label, const QString &start)
    {
        Q_UNUSED(parent);
        Q_UNUSED(title);
        Q_UNUSED(label);
        Q_UNUSED(start);
        return std::nullopt;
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

private:
    bool unattended_now = false;
    Then unattended_then = Then::goes_on;
};
