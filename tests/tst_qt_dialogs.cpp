/*
 * Drives the dialogs of QtDialogs on a real event loop and checks what they show and what they
 * return. A dialog call blocks until its box closes, so a test arms a timer first; the timer's
 * callback finds the active modal widget, copies its texts into locals of the test and clicks a
 * button, and the comparisons run once the call has returned. Tests of unattended boxes click
 * nothing or only untick the countdown, with the ticks shortened to milliseconds. Where a box must
 * close by itself, the shared watchdog is armed before the call and its stuck flag checked after
 * it.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/main_korvane.h"
#include "app/qt_dialogs.h"

using Answer = Dialogs::Answer;
// Lets an Answer travel in a QVariant, which addColumn and QFETCH need for the "answer" column. It
// has to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(Dialogs::Answer)

// The real message boxes, answered by clicking their buttons from a timer.
class TestQtDialogs : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row. Without it a watchdog armed by
    // one test could fire up to 5 s later and close the box of another.
    void cleanup() { watchdog.stop(); }

    void already_downloaded_question_data()
    {
        // Held as int, which needs no metatype declaration; the test casts it back to
        // StandardButton.
        QTest::addColumn<int>("button");
        QTest::addColumn<Answer>("answer");
        QTest::newRow("Yes to All") << int(QMessageBox::YesToAll) << Answer::yes_to_all;
        QTest::newRow("Yes") << int(QMessageBox::Yes) << Answer::yes;
        QTest::newRow("No") << int(QMessageBox::No) << Answer::no;
        QTest::newRow("No to All") << int(QMessageBox::NoToAll) << Answer::no_to_all;
    }

    void already_downloaded_question()
    {
        QFETCH(int, button);
        QFETCH(Answer, answer);
        QWidget parent;
        QStringList labels;
        QString text, title;
        // This and counts_down start at the values the test rejects, so a callback that never ran
        // cannot pass for a good box.
        Qt::TextFormat format = Qt::AutoText;
        bool counts_down = true;
        // Queued before the dialog call, since that call does not return until the button is
        // clicked. Capturing by reference works because the locals live until the blocked call is
        // over.
        answer_with(QMessageBox::StandardButton(button), [&](QMessageBox *box) {
            counts_down = box->checkBox() != nullptr;
            for (QAbstractButton *b : box->buttons()) labels << b->text();
            text = box->text();
            title = box->windowTitle();
            format = box->textFormat();
        });
        QtDialogs dialogs;
        // The markup and the line break must come through as typed: the box is expected to hold
        // the same string and to treat it as plain text, so a course name with tags in it is not
        // rendered.
        const QString question =
            QStringLiteral("课程【<b>名</b>】已下载。\n    点击【Yes】跳过下载。");
        QCOMPARE(dialogs.warning_four(&parent, QStringLiteral("提示"), question), answer);
        QCOMPARE(title, QStringLiteral("提示"));
        QCOMPARE(text, question);
        QCOMPARE(format, Qt::PlainText);
        // The order of buttons in a box depends on the platform's style, so the labels are
        // compared sorted. "&" sorts before letters, which puts "&No" and "&Yes" ahead of "N&o to
        // All".
        labels.sort();
        QCOMPARE(labels, QStringList({"&No", "&Yes", "N&o to All", "Yes to &All"}));
        QVERIFY(!counts_down);  // someone is there: the box waits
    }

    void unattended_box_gives_its_safe_answer_data()
    {
        // Picks the dialog call in the test's if chain; a kind that no branch names ends up at
        // information().
        QTest::addColumn<QString>("kind");
        // Empty for the calls whose result is not read: there the test's own string stays empty
        // and still compares equal.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("closes");  // the safe answer only closes the box
        QTest::newRow("failure") << "detailed"
                                 << "" << QStringList{"OK"} << false;
        QTest::newRow("failure offering to stop") << "or"
                                                  << "no" << QStringList{"OK", "停止下载"} << false;
        QTest::newRow("already downloaded: skip, said as the countdown's")
            << "four"
            << "countdown" << QStringList{"&No", "&Yes", "N&o to All", "Yes to &All"} << false;
        QTest::newRow("stop question: go on") << "safe"
                                              << "no" << QStringList{"&No", "&Yes"} << false;
        QTest::newRow("yes/no question: No") << "yes_no"
                                             << "no" << QStringList{"&No", "&Yes"} << false;
        QTest::newRow("notice") << "information"
                                << "" << QStringList{"OK"} << false;
        // Same call as the row above; only the Then value differs, and with it the ending of the
        // countdown line.
        QTest::newRow("notice once the work has stopped") << "information"
                                                          << "" << QStringList{"OK"} << true;
    }

    // Nobody clicks: the box counts down below its text and answers for itself.
    void unattended_box_gives_its_safe_answer()
    {
        QFETCH(QString, kind);
        QFETCH(QString, answer);
        QFETCH(QStringList, buttons);
        QFETCH(bool, closes);
        QtDialogs dialogs;
        dialogs.set_unattended(true, closes ? Dialogs::Then::closes : Dialogs::Then::goes_on);
        // Three steps of 20 ms, so the box is gone after about 60 ms although its text still
        // speaks of seconds.
        dialogs.countdown = {3, 20};
        close_if_stuck();
        QString text, informative, line;
        QStringList labels;
        // Only reads. It has to run before the first 20 ms step, as the test expects the line to
        // still say 3.
        QTimer::singleShot(0, this, [&] {
            QMessageBox *box = nullptr;
            QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
            text = box->text();
            informative = box->informativeText();
            // With no check box the line stays empty, and the comparison below fails instead of
            // the test crashing on a null pointer.
            if (box->checkBox()) line = box->checkBox()->text();
            for (QAbstractButton *b : box->buttons()) labels << b->text();
        });
        const QString said = QStringLiteral("抱歉没找到下载链接。");
        QString got;
        if (kind == "detailed") {
            dialogs.information_detailed(nullptr, "提示", said, "服务器返回错误 404", "HTTP 404");
        } else if (kind == "or") {
            got = dialogs.information_or(nullptr, "提示", said, "服务器返回错误 404", "HTTP 404",
                                         QStringLiteral("停止下载"))
                      ? "yes"
                      : "no";
        } else if (kind == "four") {
            // A countdown has its own Answer value, so the caller can tell it from a person's
            // click; any other value becomes "other" and fails the row.
            got = dialogs.warning_four(nullptr, "提示", said) == Answer::countdown ? "countdown"
                                                                                   : "other";
        } else if (kind == "safe") {
            got = dialogs.warning_yes_no_safe(nullptr, "提示", said) ? "yes" : "no";
        } else if (kind == "yes_no") {
            got = dialogs.warning_yes_no(nullptr, "提示", said) ? "yes" : "no";
        } else {
            dialogs.information(nullptr, "提示", said);
        }
        // Checked first, so that a box closed by the watchdog is reported as stuck and not as a
        // wrong answer.
        QVERIFY(!stuck);
        QCOMPARE(got, answer);
        QCOMPARE(text, said);
        if (kind == "detailed" || kind == "or")
            QCOMPARE(informative, QStringLiteral("服务器返回错误 404"));
        QCOMPARE(line,
                 closes ? QStringLiteral("3 秒后自动关闭") : QStringLiteral("3 秒后自动继续"));
        labels.sort();
        // "Show Details..." comes with the detail.
        labels.removeAll(QStringLiteral("Show Details..."));
        QCOMPARE(labels, buttons);
    }

    void countdown_shows_each_second()
    {
        QtDialogs dialogs;
        dialogs.set_unattended(true);
        // Slower steps than in the other tests: 150 ms each against a look every 5 ms gives about
        // 30 looks per text, so none is missed.
        dialogs.countdown = {3, 150};
        QStringList seen;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->checkBox()) return;
            const QString line = box->checkBox()->text();
            // Keeps a text only when it differs from the last one, which turns the many looks into
            // one entry per step.
            if (seen.isEmpty() || seen.last() != line) seen << line;
        });
        look.start(5);
        close_if_stuck();
        dialogs.information(nullptr, "提示", "抱歉没找到下载链接。");
        look.stop();
        QVERIFY(!stuck);
        // There is no entry for 0: the box closes at the end of the step that shows 1.
        QCOMPARE(seen, QStringList({"3 秒后自动继续", "2 秒后自动继续", "1 秒后自动继续"}));
    }

    // Unticking the line keeps the box for a person who wants time to think.
    void unticked_countdown_waits_for_a_person()
    {
        QtDialogs dialogs;
        dialogs.set_unattended(true);
        dialogs.countdown = {2, 20};
        bool still_open = false;
        QTimer::singleShot(0, this, [&] {
            QMessageBox *box = nullptr;
            QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
            box->checkBox()->click();
            // Two steps of 20 ms make 40 ms. qWait keeps processing events, so a countdown still
            // running would close the box during this wait.
            QTest::qWait(400);  // ten times the countdown
            still_open = box->isVisible();
            // No to All is not what a countdown returns, so getting it back shows that this click
            // ended the box.
            box->button(QMessageBox::NoToAll)->click();
        });
        QCOMPARE(dialogs.warning_four(nullptr, "提示", "课程【x】已下载。"), Answer::no_to_all);
        QVERIFY(still_open);
    }

    void yes_no_warning_and_information()
    {
        QtDialogs dialogs;
        // Serves one box only, so it is queued again before each dialog call.
        answer_with(QMessageBox::Yes);
        QVERIFY(dialogs.warning_yes_no(nullptr, "提示", "将清空所选课程"));
        answer_with(QMessageBox::No);
        QVERIFY(!dialogs.warning_yes_no(nullptr, "提示", "将清空所选课程"));
        bool seen = false;
        answer_with(QMessageBox::Ok, [&](QMessageBox *box) {
            seen = box->text() == QStringLiteral("没有课程可下载，请添加。") &&
                   box->icon() == QMessageBox::Information;
        });
        dialogs.information(nullptr, "提示", "没有课程可下载，请添加。");
        QVERIFY(seen);
    }

    void stop_question_defaults_to_no()
    {
        QtDialogs dialogs;
        bool no_is_default = false;
        QString text;
        // Clicks Yes, the button that is not the default, so a true result can only come from the
        // click.
        answer_with(QMessageBox::Yes, [&](QMessageBox *box) {
            no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            text = box->text();
        });
        QVERIFY(dialogs.warning_yes_no_safe(nullptr, "提示", "要停止下载吗？"));
        QVERIFY(no_is_default);
        QCOMPARE(text, QStringLiteral("要停止下载吗？"));
        // Escape and Return both keep the batch going.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            // Escape and Return reach the box as key presses, not as clicks on a button, so this
            // goes through the box's own escape and default button handling.
            QTimer::singleShot(0, this, [key] {
                QWidget *box = nullptr;
                QTRY_VERIFY((box = QApplication::activeModalWidget()));
                QTest::keyClick(box, key);
            });
            QVERIFY(!dialogs.warning_yes_no_safe(nullptr, "提示", "要停止下载吗？"));
        }
    }

    void failure_box_carries_reason_and_detail()
    {
        QtDialogs dialogs;
        QString text, informative, detail;
        Qt::TextFormat informative_format = Qt::AutoText;
        answer_with(QMessageBox::Ok, [&](QMessageBox *box) {
            text = box->text();
            informative = box->informativeText();
            detail = box->detailedText();
            // QMessageBox has no getter for the format of its informative text, so the label is
            // looked up by the object name Qt gives it. If it is not found, the format stays
            // AutoText and the comparison fails.
            if (auto *label = box->findChild<QLabel *>("qt_msgbox_informativelabel"))
                informative_format = label->textFormat();
        });
        dialogs.information_detailed(nullptr, "提示", "抱歉没找到下载链接。", "服务器返回错误 404",
                                     "playlist http://x/<b>i</b>.m3u8: HTTP 404");
        QCOMPARE(text, QStringLiteral("抱歉没找到下载链接。"));
        QCOMPARE(informative, QStringLiteral("服务器返回错误 404"));
        QCOMPARE(informative_format, Qt::PlainText);
        QCOMPARE(detail, QStringLiteral("playlist http://x/<b>i</b>.m3u8: HTTP 404"));
    }

    void failure_box_with_a_second_choice_data()
    {
        QTest::addColumn<QString>("press");  // "other", "ok", "escape", "return"
        QTest::addColumn<bool>("chosen");
        QTest::newRow("the second button") << "other" << true;
        QTest::newRow("OK") << "ok" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("Return") << "return" << false;
    }

    void failure_box_with_a_second_choice()
    {
        QFETCH(QString, press);
        QFETCH(bool, chosen);
        QtDialogs dialogs;
        QString informative;
        QStringList labels;
        bool ok_is_default = false;
        QTimer::singleShot(0, this, [&] {
            QMessageBox *box = nullptr;
            QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
            informative = box->informativeText();
            ok_is_default = box->defaultButton() == box->button(QMessageBox::Ok);
            for (QAbstractButton *b : box->buttons()) labels << b->text();
            if (press == "other") {
                // The second choice is an added button with a caption of its own, so it is found
                // by its text and not by a StandardButton value.
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == QStringLiteral("停止下载")) b->click();
            } else if (press == "ok") {
                box->button(QMessageBox::Ok)->click();
            } else {
                QTest::keyClick(box, press == "escape" ? Qt::Key_Escape : Qt::Key_Return);
            }
        });
        QCOMPARE(dialogs.information_or(nullptr, "提示", "抱歉没找到下载链接。", "网络连接失败",
                                        "connection refused", QStringLiteral("停止下载")),
                 chosen);
        QCOMPARE(informative, QStringLiteral("网络连接失败"));
        QVERIFY(ok_is_default);
        // Beside the details button.
        QVERIFY2(labels.contains("OK") && labels.contains(QStringLiteral("停止下载")),
                 qPrintable(labels.join('|')));
    }

    void text_input_answers_or_cancels()
    {
        QtDialogs dialogs;
        for (const bool accept : {true, false}) {
            QString start;
            QTimer::singleShot(0, this, [&] {
                QInputDialog *input = nullptr;
                QTRY_VERIFY(
                    (input = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())));
                start = input->textValue();
                // Typed in both passes. When the dialog is then rejected, the result must be
                // empty, so the typed text is dropped and the start value is not handed back
                // either.
                input->setTextValue(QStringLiteral("http://lessons.example"));
                accept ? input->accept() : input->reject();
            });
            const std::optional<QString> answer = dialogs.text_input(
                nullptr, "更改网站地址", "课程网站地址：", "http://127.0.0.1:8808");
            QCOMPARE(start, QStringLiteral("http://127.0.0.1:8808"));
            QCOMPARE(answer.has_value(), accept);
            if (accept) QCOMPARE(*answer, QStringLiteral("http://lessons.example"));
        }
    }

    void window_uses_the_real_boxes_by_default()
    {
        // No dialogs object is passed in, so the box that appears comes from the window's own
        // default. The click on the button below blocks until that box is answered.
        MainKorvane w;
        bool seen = false;
        answer_with(QMessageBox::Ok, [&](QMessageBox *box) {
            seen = box->text() == QStringLiteral("前先选择年级。") && box->parentWidget() == &w;
        });
        w.btn_sx->click();
        QVERIFY(seen);
    }

private:
    // A box that does not answer itself within 5 s is closed and the test fails, not hangs.
    bool stuck = false;
    QTimer watchdog;
    // Call it just before the dialog call. It clears stuck and restarts the 5 s, and the
    // disconnect drops the handler of an earlier call so that handlers do not pile up on the
    // shared timer.
    void close_if_stuck()
    {
        stuck = false;
        watchdog.disconnect();
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                stuck = true;
                // Ends the box's event loop without a button click, so the blocked dialog call
                // returns and the test reaches its check of stuck.
                box->done(QMessageBox::Cancel);
            }
        });
        watchdog.start(5000);
    }

    // Clicks the given button of the next message box once it is up.
    void answer_with(QMessageBox::StandardButton button,
                     std::function<void(QMessageBox *)> look = {})
    {
        // Copies button and look, because this function has returned by the time the timer fires.
        // The button must be one the box has, as QMessageBox::button() gives null for others. The
        // look callback runs before the click, while the box is still open.
        QTimer::singleShot(0, this, [=] {
            QMessageBox *box = nullptr;
            QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
            if (look) look(box);
            box->button(button)->click();
        });
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc file is included after it
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestQtDialogs)
#include "tst_qt_dialogs.moc"
