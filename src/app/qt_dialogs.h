#pragma once

#include <QMessageBox>

#include "download/dialogs.h"

// The program's dialogs as the standard Qt message boxes and folder dialog.
class QtDialogs : public Dialogs {
public:
    void information(QObject *parent, const QString &title, const QString &text) override;
    bool warning_yes_no(QObject *parent, const QString &title, const QString &text) override;
    void information_detailed(QObject *parent, const QString &title, const QString &text,
                              const QString &informative, const QString &detail) override;
    bool information_or(QObject *parent, const QString &title, const QString &text,
                        const QString &informative, const QString &detail,
                        const QString &other) override;
    std::optional<QString> text_input(QObject *parent, const QString &title, const QString &label,
                                      const QString &start) override;
    bool warning_yes_no_safe(QObject *parent, const QString &title, const QString &text) override;
    Answer warning_four(QObject *parent, const QString &title, const QString &text) override;
    QString existing_directory(QObject *parent, const QString &caption,
                               const QString &start) override;

private:
    // exec(), or while unattended a countdown that ends in safe; *by_countdown tells which.
    int run(QMessageBox &box, QMessageBox::StandardButton safe, bool *by_countdown = nullptr) const;
    int ask(QMessageBox::Icon icon, QObject *parent, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton safe,
            bool *by_countdown = nullptr) const;
};
