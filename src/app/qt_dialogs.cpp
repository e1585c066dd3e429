#include "app/qt_dialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

int QtDialogs::run(QMessageBox &box, QMessageBox::StandardButton safe, bool *by_countdown) const
{
    if (by_countdown) *by_countdown = false;
    if (!unattended()) return box.exec();
    // A check box below the text and above the buttons: its text counts down, and a
    // person who wants time to think unticks it.
    auto *line = new QCheckBox(&box);
    line->setObjectName(QStringLiteral("korvane_countdown"));
    line->setChecked(true);
    box.setCheckBox(line);
    int left = qMax(1, countdown.seconds);
    const QString what = then() == Then::closes ? QStringLiteral("%1 秒后自动关闭")
                                                : QStringLiteral("%1 秒后自动继续");
    const auto show_left = [&] { line->setText(what.arg(left)); };
    show_left();
    QTimer clock;
    clock.setInterval(qMax(1, countdown.step_ms));
    QObject::connect(&clock, &QTimer::timeout, &box, [&] {
        if (--left > 0) {
            show_left();
            return;
        }
        clock.stop();
        if (QAbstractButton *b = box.button(safe)) {
            if (by_countdown) *by_countdown = true;
            b->click();
        }
    });
    QObject::connect(line, &QCheckBox::toggled, &box, [&](bool on) {
        if (on)
            clock.start();
        else
            clock.stop();
    });
    clock.start();
    return box.exec();
}

int QtDialogs::ask(QMessageBox::Icon icon, QObject *parent, const QString &title,
                   const QString &text, QMessageBox::StandardButtons buttons,
                   QMessageBox::StandardButton safe, bool *by_countdown) const
{
    QMessageBox box(icon, title, text, buttons, qobject_cast<QWidget *>(parent));
    // Texts carry names from the course site: never let them be read as rich text.
    box.setTextFormat(Qt::PlainText);
    return run(box, safe, by_countdown);
}

void QtDialogs::information(QObject *parent, const QString &title, const QString &text)
{
    ask(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::warning_yes_no(QObject *parent, const QString &title, const QString &text)
{
    return ask(QMessageBox::Warning, parent, title, text, QMessageBox::Yes | QMessageBox::No,
               QMessageBox::No) == QMessageBox::Yes;
}

namespace {

// An information box whose reason and detail are plain text too.
void fill_detailed(QMessageBox &box, const QString &informative, const QString &detail)
{
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informative);
    // The informative label guesses its format apart from the main one; the detail is plain.
    // Reasons are short: the box widens to keep each on one line.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(false);
    }
    box.setDetailedText(detail);
}

}  // namespace

void QtDialogs::information_detailed(QObject *parent, const QString &title, const QString &text,
                                     const QString &informative, const QString &detail)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok,
                    qobject_cast<QWidget *>(parent));
    fill_detailed(box, informative, detail);
    run(box, QMessageBox::Ok);
}

bool QtDialogs::information_or(QObject *parent, const QString &title, const QString &text,
                               const QString &informative, const QString &detail,
                               const QString &other)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok,
                    qobject_cast<QWidget *>(parent));
    fill_detailed(box, informative, detail);
    QPushButton *choice = box.addButton(other, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    run(box, QMessageBox::Ok);
    return box.clickedButton() == choice;
}

std::optional<QString> QtDialogs::text_input(QObject *parent, const QString &title,
                                             const QString &label, const QString &start)
{
    bool ok = false;
    const QString text = QInputDialog::getText(qobject_cast<QWidget *>(parent), title, label,
                                               QLineEdit::Normal, start, &ok);
    if (!ok) return std::nullopt;
    return text;
}

bool QtDialogs::warning_yes_no_safe(QObject *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No,
                    qobject_cast<QWidget *>(parent));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return run(box, QMessageBox::No) == QMessageBox::Yes;
}

Dialogs::Answer QtDialogs::warning_four(QObject *parent, const QString &title, const QString &text)
{
    bool by_countdown = false;
    const int button =
        ask(QMessageBox::Warning, parent, title, text,
            QMessageBox::YesToAll | QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll,
            QMessageBox::Yes, &by_countdown);
    if (by_countdown) return Answer::countdown;
    switch (button) {
        case QMessageBox::YesToAll:
            return Answer::yes_to_all;
        case QMessageBox::Yes:
            return Answer::yes;
        case QMessageBox::No:
            return Answer::no;
        case QMessageBox::NoToAll:
            return Answer::no_to_all;
        default:
            return Answer::other;
    }
}

QString QtDialogs::existing_directory(QObject *parent, const QString &caption, const QString &start)
{
    return QFileDialog::getExistingDirectory(qobject_cast<QWidget *>(parent), caption, start);
}
