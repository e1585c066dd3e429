#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_korvane.h"
#include "app/unfinished_rows.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "window_fixture.h"

// The rows not yet downloaded outlive the window: kept in a file as they change, and back
// in the table at the next start, less what was finished in between.
class TestKeptRows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(window_reads(site));
        set_console_sink([](const QString &) {});
    }
    void cleanupTestCase() { set_console_sink({}); }

    void restored_after_a_restart_data()
    {
        QTest::addColumn<QByteArray>("line_end");  // of the record another run wrote
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CR LF (the record edited on Windows)") << QByteArray("\r\n");
    }

    void restored_after_a_restart()
    {
        QFETCH(QByteArray, line_end);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString root = tmp.path() + "/downloads";
        const QString file = tmp.path() + "/data/unfinished-lessons.json";
        const ServedLesson a = serve_lesson(site, "KA", 2);
        const ServedLesson b = serve_lesson(site, "KB", 2);
        const ServedLesson c = serve_lesson(site, "KC", 2);
        site.remove(b.page_path);  // B fails in the batch
        const ServedLesson d = serve_lesson(site, "KD", 2);
        const QString b_file = QStringLiteral("三年级-第一周-数学-微课-KB");
        const QString d_file = QStringLiteral("四年级-第二周-语文-微课-KD");

        {
            ScriptedDialogs dialogs;
            auto w = scripted_window(dialogs, root);
            w->keep_rows(file);
            add_lesson(*w, "微课-KA", a.page_path);
            add_lesson(*w, "微课-KB", b.page_path);
            add_lesson(*w, "微课-KC", c.page_path);
            QCOMPARE(UnfinishedRows::load(file).rows.size(), 3);
            w->btn_down->click();
            QVERIFY(QFileInfo::exists(root + "/三年级/三年级-第一周-数学-微课-KC.mp4"));
            // What was downloaded is no longer kept; what failed is.
            QStringList kept;
            for (const KeptRow &row : UnfinishedRows::load(file).rows) kept << row.lesson;
            QCOMPARE(kept, QStringList{"微课-KB"});
            add_lesson(*w, "微课-KD", d.page_path, "四年级", "第二周", "语文");
            w->close();
        }
        // B is finished by another run before the next start.
        QFile record(root + "/ydown.txt");
        QVERIFY(record.open(QIODevice::Append));
        record.write((b_file + "KB").toUtf8() + line_end);
        record.close();

        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, QDir::homePath());
        w->keep_rows(file);
        QCOMPARE(w->tableWidget->rowCount(), 1);
        QCOMPARE(w->tableWidget->item(0, 1)->text(), QStringLiteral("四年级"));
        QCOMPARE(w->tableWidget->item(0, 2)->text(), QStringLiteral("第二周"));
        QCOMPARE(w->tableWidget->item(0, 3)->text(), QStringLiteral("语文"));
        QCOMPARE(w->tableWidget->item(0, 4)->text(), QStringLiteral("微课-KD"));
        const SelectedLesson *lesson = w->dict_subject.find("微课-KD");
        QVERIFY(lesson);
        QCOMPARE(lesson->file_name, d_file);
        QCOMPARE(lesson->path, d.page_path);
        QCOMPARE(w->download_path, root);
        QCOMPARE(w->label->text(), QStringLiteral("已恢复上次未完成的 1 个课程"));
        QCOMPARE(UnfinishedRows::load(file).rows.size(), 1);

        // The restored row is fetched like any other and then no longer kept.
        w->btn_down->click();
        QCOMPARE(read(root + "/四年级/" + d_file + ".mp4"), d.joined);
        QCOMPARE(UnfinishedRows::load(file).rows.size(), 0);
    }

    void damaged_file_restores_nothing()
    {
        QTemporaryDir tmp;
        const QString file = tmp.path() + "/unfinished-lessons.json";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"version\":1,\"rows\":[{\"lesson\":");
        f.close();
        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, tmp.path());
        w->keep_rows(file);
        QCOMPARE(w->tableWidget->rowCount(), 0);
        QVERIFY(!w->label->text().contains(QStringLiteral("已恢复")));
    }

private:
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    FakeSite site;
};

QTEST_MAIN(TestKeptRows)
#include "tst_kept_rows.moc"
