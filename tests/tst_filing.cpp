// A lesson is filed as it was chosen: the picker belongs to the grade and week it was opened
// for, and a row keeps its grade folder whatever the window shows later.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/pages.h"
#include "fakesite/stream_fixture.h"
#include "window_fixture.h"

namespace {

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

pages::Subject yuwen(const ServedLesson &lesson)
{
    return pages::subject(QStringLiteral("yuwen1"), {{lesson.id, lesson.page_path}});
}

}  // namespace

class TestFiling : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(window_reads(site));
        set_console_sink([](const QString &) {});
        first = serve_lesson(site, "G1W1", 2);
        second_week = serve_lesson(site, "G1W2", 2);
        eighth = serve_lesson(site, "G8W1", 2);
        const QStringList weeks = {QStringLiteral("第1周"), QStringLiteral("第2周")};
        // Week 1 of a grade is read from the grade page itself.
        site.set_page("/tbkt/tbktxx11/index.html", pages::week_page({yuwen(first)}, weeks));
        site.set_page("/tbkt/tbktxx12/index.html", pages::week_page({yuwen(second_week)}, weeks));
        site.set_page("/tbkt/tbktcz21/index.html", pages::week_page({yuwen(eighth)}, weeks));
    }

    void init()
    {
        root.reset(new QTemporaryDir);
        QVERIFY(root->isValid());
        w = scripted_window(dialogs, root->path());
    }

    void stale_picker_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("closed");
        QTest::newRow("another grade chosen") << "grade" << true;
        QTest::newRow("another week chosen") << "week" << true;
        QTest::newRow("the week list back on its placeholder") << "placeholder" << true;
        QTest::newRow("the same grade clicked again") << "same grade" << true;
        QTest::newRow("nothing changed") << "nothing" << false;
        // The grade and the week go back: the picker still belongs to them.
        QTest::newRow("a grade whose page cannot be read") << "unread grade" << false;
        QTest::newRow("a week whose page cannot be read") << "unread week" << false;
    }

    // Whatever the window moved on to, a lesson from the picker is filed under the picker's
    // title: its row, its file name, its folder and its record line agree.
    void stale_picker()
    {
        QFETCH(QString, then);
        QFETCH(bool, closed);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->radio_1->click();
        w->combox_date->setCurrentIndex(1);
        w->btn_yw->click();
        QVERIFY(w->t && w->t->isVisible());
        QCOMPARE(w->t->windowTitle(), QStringLiteral("一年级-第1周-语文"));

        if (then == "grade") w->radio_8->click();
        if (then == "week") w->combox_date->setCurrentIndex(2);
        if (then == "placeholder") w->combox_date->setCurrentIndex(0);
        if (then == "same grade") w->radio_1->click();
        Reply cut;  // the connection ends before the page has come
        cut.body = QByteArray(4000, 'x');
        cut.cut_at = 100;
        const QString grade_nine = QStringLiteral("/tbkt/tbktcz31/index.html");
        const QString week_two = QStringLiteral("/tbkt/tbktxx12/index.html");
        if (then == "unread grade") {
            site.set(grade_nine, cut);
            w->radio_9->click();
            site.remove(grade_nine);
        }
        if (then == "unread week") {
            site.set(week_two, cut);
            w->combox_date->setCurrentIndex(2);
            site.set_page(week_two, pages::week_page({yuwen(second_week)}, {"第1周", "第2周"}));
        }
        QVERIFY(!w->page_busy());
        QCOMPARE(w->t->isVisible(), !closed);
        if (then.startsWith("unread")) {
            QVERIFY(!dialogs.shown.isEmpty());  // the page's failure was told
            QCOMPARE(w->grade_name, QStringLiteral("一年级"));
            QCOMPARE(w->combox_date->currentIndex(), 1);
            dialogs.shown.clear();
        }

        // A click that reached the picker all the same (one already queued, say).
        w->t->table_clicked(w->t->tableWidget->item(0, 0));
        QCOMPARE(w->tableWidget->rowCount(), 1);
        const QString name = QStringLiteral("微课-G1W1");
        const QString file_name = QStringLiteral("一年级-第1周-语文-") + name;
        QStringList cells;
        for (int c = 1; c <= 4; ++c) cells << w->tableWidget->item(0, c)->text();
        QCOMPARE(cells, QStringList({"一年级", "第1周", "语文", name}));
        QCOMPARE(w->dict_subject.find(name)->file_name, file_name);

        w->btn_down->click();
        QCOMPARE(dialogs.shown.size(), 0);
        QCOMPARE(read_file(root->filePath("一年级/" + file_name + ".mp4")), first.joined);
        QCOMPARE(QDir(root->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({"cache", "一年级"}));
        QCOMPARE(read_file(root->filePath("ydown.txt")), (file_name + "G1W1\n").toUtf8());
    }

    // Another grade browsed while the batch runs changes nothing of the rows already there.
    void grade_clicked_during_a_batch()
    {
        const ServedLesson a = serve_lesson(site, "RA", 2);
        const ServedLesson b = serve_lesson(site, "RB", 2);
        const ServedLesson c = serve_lesson(site, "RC", 2);
        add_lesson(*w, "微课-RA", a.page_path, "三年级", "第一周", "数学");
        add_lesson(*w, "微课-RB", b.page_path, "一年级", "第2周", "语文");
        add_lesson(*w, "微课-RC", c.page_path, "三年级", "第一周", "数学");
        // The grade is clicked while the first lesson's last segment is on its way.
        Reply slow;
        slow.body = a.joined.mid(a.joined.size() / 2);
        slow.content_type = "video/mp2t";
        slow.delay_ms = 400;
        site.set(a.segments[1], slow);
        QTimer chooser;
        bool clicked = false;
        connect(&chooser, &QTimer::timeout, this, [&] {
            if (clicked || site.hits(a.segments[1]) == 0) return;
            clicked = true;
            w->radio_8->click();
        });
        chooser.start(5);
        w->btn_down->click();
        chooser.stop();
        QVERIFY(clicked);
        QCOMPARE(w->grade_name, QStringLiteral("八年级"));
        QCOMPARE(dialogs.shown.size(), 0);

        const QString three = QStringLiteral("三年级/三年级-第一周-数学-微课-");
        QCOMPARE(read_file(root->filePath(three + "RA.mp4")), a.joined);
        QCOMPARE(read_file(root->filePath("一年级/一年级-第2周-语文-微课-RB.mp4")), b.joined);
        QCOMPARE(read_file(root->filePath(three + "RC.mp4")), c.joined);
        QCOMPARE(QDir(root->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({"cache", "一年级", "三年级"}));
        QCOMPARE(QString::fromUtf8(read_file(root->filePath("ydown.txt"))),
                 QStringLiteral("三年级-第一周-数学-微课-RARA\n"
                                "一年级-第2周-语文-微课-RBRB\n"
                                "三年级-第一周-数学-微课-RCRC\n"));
    }

private:
    FakeSite site;
    ServedLesson first;
    ServedLesson second_week;
    ServedLesson eighth;
    std::unique_ptr<QTemporaryDir> root;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestFiling)
#include "tst_filing.moc"
