#include "app/main_korvane.h"
#include "window_fixture.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

class TestProgress : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(site.start());
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        set_console_sink([](const QString &) {});
    }

    void init()
    {
        root.reset(new QTemporaryDir);
        QVERIFY(root->isValid());
        w = std::make_unique<MainKorvane>();
        dialogs = ScriptedDialogs();
        w->set_dialogs(&dialogs);
        w->download_path = root->path();
    }

    void status_line_follows_lessons_and_segments()
    {
        const ServedLesson a = serve_lesson(site, "P1", 4);
        const ServedLesson b = serve_lesson(site, "P2", 4);
        for (const ServedLesson *l : {&a, &b}) {
            for (int k = 0; k < l->segments.size(); ++k) {
                Reply slow;
                slow.body = "x";
                slow.content_type = "video/mp2t";
                // Staggered, so segments fetched side by side still end one by one.
                slow.delay_ms = 300 * (k + 1);
                site.set(l->segments[k], slow);
            }
        }
        add("微课-<b>P1</b>", a.page_path);
        add("微课-P2", b.page_path);

        QStringList seen;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            if (seen.isEmpty() || seen.last() != w->label->text())
                seen << w->label->text();
        });
        probe.start(40);
        w->btn_down->click();
        probe.stop();

        const QString first = QStringLiteral("正在下载 1/2：三年级-第一周-数学-微课-&lt;b&gt;P1&lt;/b&gt;");
        const QString second = QStringLiteral("正在下载 2/2：三年级-第一周-数学-微课-P2");
        QVERIFY2(seen.contains(first + QStringLiteral("（第 1/4 个分段）")), qPrintable(seen.join('\n')));
        QVERIFY2(seen.contains(first + QStringLiteral("（第 2/4 个分段）")), qPrintable(seen.join('\n')));
        QVERIFY2(seen.contains(second + QStringLiteral("（第 3/4 个分段）")), qPrintable(seen.join('\n')));
        // Lesson 1's progress never follows lesson 2's.
        QVERIFY(seen.indexOf(first + QStringLiteral("（第 1/4 个分段）")) <
                seen.indexOf(second + QStringLiteral("（第 1/4 个分段）")));
        QVERIFY2(w->label->text().startsWith(QStringLiteral("下载结束：已下载 2 个，跳过 0 个，失败 0 个。")),
                 qPrintable(w->label->text()));
    }

    void summary_and_row_outcomes()
    {
        const ServedLesson done = serve_lesson(site, "S1", 2);
        const ServedLesson recorded = serve_lesson(site, "S2", 2);
        const ServedLesson broken = serve_lesson(site, "S3", 2);
        site.set_page(broken.page_path, "<html><body>no player here</body></html>");
        QFile record(root->path() + "/ydown.txt");
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write("earlier-S2\n");
        record.close();
        add("微课-S1", done.page_path);
        add("微课-S2", recorded.page_path);
        add("微课-S3", broken.page_path);
        dialogs.four_answers = {Dialogs::Answer::yes};

        w->btn_down->click();

        const QString href = QUrl::fromLocalFile(root->path()).toString(QUrl::FullyEncoded);
        QCOMPARE(w->label->text(),
                 QStringLiteral("下载结束：已下载 1 个，跳过 1 个，失败 1 个。文件在 <a href=\"%1\">%2</a>")
                     .arg(href.toHtmlEscaped(), root->path().toHtmlEscaped()));
        QCOMPARE(w->tableWidget->item(0, 4)->toolTip(), QStringLiteral("已下载"));
        QCOMPARE(w->tableWidget->item(1, 4)->toolTip(), QStringLiteral("已跳过（以前下载过）"));
        QCOMPARE(w->tableWidget->item(2, 4)->toolTip(), QStringLiteral("下载失败：课程页面中没有播放地址"));
        QVERIFY(w->tableWidget->item(0, 1)->foreground().color() !=
                w->tableWidget->item(2, 1)->foreground().color());
        // The five columns keep their texts.
        QCOMPARE(w->tableWidget->item(2, 4)->text(), QStringLiteral("微课-S3"));

        emit w->tableWidget->itemClicked(w->tableWidget->item(0, 2));
        QCOMPARE(w->label->text(), QStringLiteral("<a href=\"%1\">%1</a>").arg(site.url(done.page_path)));
    }

private:
    void add(const QString &name, const QString &path)
    {
        add_lesson(*w, name, path);
    }

    FakeSite site;
    std::unique_ptr<QTemporaryDir> root;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
