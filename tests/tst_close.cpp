#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "own_time.h"
#include "tree_fixture.h"
#include "window_fixture.h"

class TestClose : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(window_reads(site));
        quick = serve_lesson(site, "Q1", 2);
        slow = serve_lesson(site, "Q2", 3);
        later = serve_lesson(site, "Q3", 2);
        // The middle segment of Q2 drips for a long time.
        Reply drip;
        drip.body = QByteArray(400, 'z');
        drip.content_type = "video/mp2t";
        drip.drip_ms = 5;
        site.set(slow.segments[1], drip);
    }

    void init()
    {
        root.reset(new QTemporaryDir);
        QVERIFY(root->isValid());
        lines.clear();
        set_console_sink([this](const QString &l) { lines << l; });
        w = scripted_window(dialogs, root->path());
        w->show();
        site.reset_counters();
        for (const ServedLesson *l : {&quick, &slow, &later}) add(l->id, l->page_path);
    }

    void cleanup() { set_console_sink({}); }

    void close_without_batch_asks_nothing()
    {
        QVERIFY(w->close());
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(!w->isVisible());
    }

    void close_answered_no_lets_the_batch_finish()
    {
        dialogs.yes_no_answers = {false};
        QTimer::singleShot(300, w.get(), [this] { w->close(); });
        w->btn_down->click();
        QCOMPARE(dialogs.texts("yes_no").size(), 1);
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("提示"));
        QVERIFY(w->isVisible());
        for (const ServedLesson *l : {&quick, &slow, &later})
            QVERIFY(QFile::exists(file_of(l->id)));
        QCOMPARE(record_lines(), 3);
    }

    void close_answered_yes_stops_at_once()
    {
        QFile old(root->path() + "/ydown.txt");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier-Z9\n");
        old.close();
        dialogs.yes_no_answers = {true};
        OwnClock clock;
        QTimer press;
        once_mid_segment(press, [&] {
            clock.start();
            w->close();
        });
        w->btn_down->click();
        // The dripping segment alone would take two seconds.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!w->isVisible());
        QVERIFY(lines.contains(QStringLiteral("下载已停止。")));
        QVERIFY(QFile::exists(file_of("Q1")));
        QVERIFY(!QFile::exists(file_of("Q2")));
        // Its page and first segments may have come ahead; nothing of it is written.
        QVERIFY(!QFile::exists(file_of(later.id)));
        QCOMPARE(record_lines(), 2);  // the earlier line and Q1
        QCOMPARE(tree_fixture::loose_in_cache(root->path()), QStringList());
        QVERIFY(!QFile::exists(root->path() + "/三年级/log.txt"));
        const QStringList grade_files = QDir(root->path() + "/三年级").entryList(QDir::Files);
        QCOMPARE(grade_files, QStringList({QFileInfo(file_of("Q1")).fileName()}));
    }

    void stop_answered_yes_keeps_nothing_and_the_next_batch_works()
    {
        dialogs.yes_no_answers = {true};
        QString button_text;
        QTimer press;
        once_mid_segment(press, [&] {
            button_text = w->btn_down->text();
            w->btn_down->click();
        });
        w->btn_down->click();
        QCOMPARE(button_text, QStringLiteral("停止下载"));
        QCOMPARE(dialogs.texts("yes_no"), QStringList({"要停止下载吗？"}));
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("提示"));
        QCOMPARE(dialogs.shown[0].parent, static_cast<QObject *>(w->btn_down));
        QVERIFY(lines.contains(QStringLiteral("下载已停止。")));
        QVERIFY(w->isVisible());
        QVERIFY(!w->batch_running());
        QCOMPARE(w->btn_down->text(), QStringLiteral("开始下载"));
        QVERIFY(w->btn_down->isEnabled());
        QVERIFY2(w->label->text().startsWith(QStringLiteral(
                     "下载已停止：已下载 1 个，跳过 0 个，失败 0 个，未下载 2 个。")),
                 qPrintable(w->label->text()));
        // Nothing of the stopped lesson is kept, nothing after it was begun.
        QVERIFY(!QFile::exists(file_of("Q2")));
        // Its page and first segments may have come ahead; nothing of it is written.
        QVERIFY(!QFile::exists(file_of(later.id)));
        QCOMPARE(record_lines(), 1);
        QCOMPARE(tree_fixture::loose_in_cache(root->path()), QStringList());
        QVERIFY(!QFile::exists(root->path() + "/三年级/log.txt"));

        // The next batch runs in full; Q1, recorded, is skipped.
        dialogs.shown.clear();
        dialogs.four_answers = {Dialogs::Answer::yes};
        w->btn_down->click();
        QCOMPARE(dialogs.texts("four").size(), 1);
        for (const ServedLesson *l : {&quick, &slow, &later})
            QVERIFY(QFile::exists(file_of(l->id)));
        QCOMPARE(record_lines(), 3);
    }

    void stop_answered_no_lets_the_batch_finish()
    {
        dialogs.yes_no_answers = {false};
        const DownM3u8 *during = nullptr;
        QTimer::singleShot(300, w.get(), [&] {
            during = w->d.get();
            w->btn_down->click();
        });
        w->btn_down->click();
        QCOMPARE(dialogs.texts("yes_no"), QStringList({"要停止下载吗？"}));
        // The press started no second batch.
        QVERIFY(during);
        QCOMPARE(w->d.get(), during);
        for (const ServedLesson *l : {&quick, &slow, &later})
            QVERIFY(QFile::exists(file_of(l->id)));
        QCOMPARE(record_lines(), 3);
        QVERIFY(!lines.contains(QStringLiteral("下载已停止。")));
        QCOMPARE(w->btn_down->text(), QStringLiteral("开始下载"));
    }

    void close_after_a_finished_batch_asks_nothing()
    {
        w->btn_down->click();
        QCOMPARE(record_lines(), 3);
        QVERIFY(w->close());
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(!w->isVisible());
    }

private:
    void add(const QString &id, const QString &path) { add_lesson(*w, "微课-" + id, path); }
    // Runs act once the batch is in Q2's dripping segment with Q1 saved, however slowly it
    // got there; never if the batch ends first.
    void once_mid_segment(QTimer &poll, const std::function<void()> &act)
    {
        connect(&poll, &QTimer::timeout, w.get(), [this, &poll, act] {
            if (site.hits(slow.segments[1]) != 1 || !QFile::exists(file_of("Q1"))) return;
            poll.stop();
            act();
        });
        poll.start(5);
    }
    QString file_of(const QString &id) const
    {
        return root->path() + "/三年级/三年级-第一周-数学-微课-" + id + ".mp4";
    }
    int record_lines() const
    {
        QFile f(root->path() + "/ydown.txt");
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : -1;
    }

    FakeSite site;
    ServedLesson quick, slow, later;
    std::unique_ptr<QTemporaryDir> root;
    QStringList lines;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestClose)
#include "tst_close.moc"
