#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "aes_fixture.h"
#include "app/main_korvane.h"
#include "app/texts.h"
#include "app/transfer_rate.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "net/limits.h"
#include "ui/progress_delegate.h"
#include "ui/status_line_accessible.h"
#include "window_fixture.h"

// Takes the addresses the desktop would open.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

class TestProgress : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // The settings go to a scratch folder: the user's automatic conversion would add its
        // link to every summary.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QVERIFY(window_reads(site));
        set_console_sink([](const QString &) {});
    }

    void init()
    {
        root.reset(new QTemporaryDir);
        QVERIFY(root->isValid());
        w = scripted_window(dialogs, root->path());
    }

    void batch_reports_progress_to_the_row_and_the_status_line_data()
    {
        QTest::addColumn<int>("stagger_ms");
        // Segments fetched side by side still end one by one.
        QTest::newRow("segments ending one by one") << 300;
        // All within the shortest time between two updates: the last must not be lost.
        QTest::newRow("segments ending together") << 0;
    }

    void batch_reports_progress_to_the_row_and_the_status_line()
    {
        QFETCH(int, stagger_ms);
        const ServedLesson a = serve_lesson(site, "P1", 4, 3000);
        const ServedLesson b = serve_lesson(site, "P2", 4, 5000);
        for (const ServedLesson *l : {&a, &b}) {
            for (int i = 0; i < l->segments.size(); ++i) {
                Reply slow;
                slow.body = l->joined.mid(i * l->joined.size() / 4, l->joined.size() / 4);
                slow.content_type = "video/mp2t";
                slow.delay_ms = stagger_ms * (i + 1);
                site.set(l->segments[i], slow);
            }
        }
        add("微课-<b>P1</b>", a.page_path);
        add("微课-P2", b.page_path);

        // Every change the row delegate is told of, per row: (done, total, bytes).
        QMap<int, QVector<QVector<qint64>>> row_updates;
        connect(w->tableWidget->model(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &) {
                    if (from.column() != 4) return;
                    const qint64 total = from.data(progress_roles::segments_total).toLongLong();
                    if (total > 0)
                        row_updates[from.row()].append(
                            {from.data(progress_roles::segments_done).toLongLong(), total,
                             from.data(progress_roles::bytes_done).toLongLong()});
                });
        QStringList seen;
        bool always_fits = true;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            const QString text = w->label->text();
            if (!seen.isEmpty() && seen.last() == text) return;
            seen << text;
            // The fetching row tells the same count as the status line.
            const QRegularExpressionMatch at =
                QRegularExpression(QStringLiteral("^正在下载 (\\d)/2 · 第 (\\d)/4 个分段"))
                    .match(text);
            if (at.hasMatch()) {
                const QTableWidgetItem *item = w->tableWidget->item(at.captured(1).toInt() - 1, 4);
                QCOMPARE(item->data(progress_roles::segments_done).toInt(), at.captured(2).toInt());
            }
            if (text.startsWith(QStringLiteral("正在下载")))
                always_fits = always_fits && w->label->fontMetrics().horizontalAdvance(text) <=
                                                 w->label->contentsRect().width();
            QCOMPARE(w->btn_down->text(), QStringLiteral("停止下载"));
            QVERIFY(w->btn_down->isEnabled());
        });
        probe.start(30);
        w->btn_down->click();
        probe.stop();

        for (int row : {0, 1}) {
            const QVector<QVector<qint64>> &updates = row_updates[row];
            QVERIFY2(updates.size() >= 2, qPrintable(QString::number(updates.size())));
            for (int i = 1; i < updates.size(); ++i) {
                QVERIFY(updates[i][0] >= updates[i - 1][0]);
                QVERIFY(updates[i][2] >= updates[i - 1][2]);
            }
            const ServedLesson &lesson = row == 0 ? a : b;
            QCOMPARE(updates.last(), (QVector<qint64>{4, 4, qint64(lesson.joined.size())}));
            // Finished: the bar is gone, the row keeps its outcome (the segments are no
            // video, which the whole-lesson check tells).
            QCOMPARE(w->tableWidget->item(row, 4)->data(progress_roles::segments_total).toInt(), 0);
            QCOMPARE(w->tableWidget->item(row, 4)->toolTip(), QStringLiteral("文件无法读取为视频"));
        }

        // The status line counts lessons and segments upwards, in order, and always fits.
        QVERIFY(always_fits);
        QStringList steps;
        for (const QString &text : seen) {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^正在下载 (\\d)/2 · 第 (\\d)/4 个分段"))
                    .match(text);
            if (m.hasMatch()) steps << m.captured(1) + m.captured(2);
        }
        QStringList sorted = steps;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(steps, sorted);
        // The time left is the batch's: while the first lesson runs it counts the second too.
        for (const QString &text : seen)
            QVERIFY2(!text.contains(QStringLiteral(" · 剩余约")), qPrintable(text));
        if (stagger_ms > 0) {
            const auto first_with_time =
                std::find_if(seen.begin(), seen.end(), [](const QString &t) {
                    return t.startsWith(QStringLiteral("正在下载 1/2")) &&
                           t.contains(QStringLiteral(" · 全部剩余约 "));
                });
            QVERIFY2(first_with_time != seen.end(), qPrintable(seen.join('\n')));
        }
        // Segments ending one by one stay on the status line long enough to be seen.
        if (stagger_ms > 0) {
            QVERIFY2(steps.size() >= 4, qPrintable(seen.join('\n')));
            QVERIFY2(steps.first().startsWith('1') && steps.last().startsWith('2'),
                     qPrintable(steps.join(' ')));
        }
        QVERIFY2(whole_status(*w).startsWith(QStringLiteral(
                     "下载结束：已下载 2 个（其中 2 个可能不完整），跳过 0 个，失败 0 个。")),
                 qPrintable(whole_status(*w)));
        QCOMPARE(w->btn_down->text(), QStringLiteral("开始下载"));
    }

    void status_line_counts_the_keys()
    {
        const int count = 6;
        const KeyedLesson lesson(count, [](int i) { return QByteArray(2000 + i, char('0' + i)); });
        for (int i = 0; i < count; ++i) {
            Reply key;
            key.body = lesson.keys[i];
            key.content_type = "application/octet-stream";
            key.delay_ms = 200;
            site.set(QStringLiteral("/hls/K/k%1").arg(i), key);
            site.set_file(QStringLiteral("/hls/K/s%1.ts").arg(i), lesson.segments[i], "video/mp2t");
        }
        site.set_file("/hls/K/index.m3u8", lesson.playlist, "application/vnd.apple.mpegurl");
        site.set_page("/tbkt/weike/K.html", pages::lesson_page(site.url("/hls/K/index.m3u8")));
        add("微课-K", "/tbkt/weike/K.html");

        QList<int> keys_seen;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^正在下载 1/1 · 正在获取密钥 (\\d)/6$"))
                    .match(w->label->text());
            if (m.hasMatch() && (keys_seen.isEmpty() || keys_seen.last() != m.captured(1).toInt()))
                keys_seen << m.captured(1).toInt();
        });
        probe.start(20);
        w->btn_down->click();
        probe.stop();

        QVERIFY2(!keys_seen.isEmpty(), "the keys were never shown");
        QVERIFY2(std::is_sorted(keys_seen.begin(), keys_seen.end()),
                 qPrintable(QString::number(keys_seen.size())));
        QVERIFY(dialogs.shown.isEmpty());
        // The clear segments are no video, and the check says so.
        QVERIFY2(whole_status(*w).startsWith(QStringLiteral(
                     "下载结束：已下载 1 个（其中 1 个可能不完整），跳过 0 个，失败 0 个。")),
                 qPrintable(whole_status(*w)));
    }

    void speed_texts_data()
    {
        QTest::addColumn<double>("bytes_per_second");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing yet") << 0.0 << "";
        QTest::newRow("slow") << 850.0 * 1024 << "850 KB/s";
        QTest::newRow("just under a megabyte") << 1023.4 * 1024 << "1023 KB/s";
        QTest::newRow("home line") << 3.2 * 1024 * 1024 << "3.2 MB/s";
    }

    void speed_texts()
    {
        QFETCH(double, bytes_per_second);
        QFETCH(QString, text);
        QCOMPARE(speed_text(bytes_per_second), text);
    }

    void time_left_texts_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("moments") << qint64(1) << "剩余约 5 秒";
        QTest::newRow("steps of five") << qint64(42) << "剩余约 45 秒";
        QTest::newRow("nearly a minute") << qint64(57) << "剩余约 1 分钟";
        QTest::newRow("minutes, rounded") << qint64(150) << "剩余约 3 分钟";
        QTest::newRow("hours") << qint64(3900) << "剩余约 1 小时 5 分钟";
        QTest::newRow("unknown") << qint64(-1) << "";
    }

    void time_left_texts()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(time_left_text(seconds), text);
    }

    void batch_bytes_left_data()
    {
        QTest::addColumn<QVector<qint64>>("batch");  // BatchLeft's fields in order
        QTest::addColumn<qint64>("left");
        QTest::newRow("first lesson half done: the later ones sized like it")
            << QVector<qint64>{500, 2, 4, 500, 2, 0, 0} << qint64(500 + 2 * 1000);
        QTest::newRow("partly fetched segments count as far as they came")
            << QVector<qint64>{500, 2, 4, 700, 2, 0, 0} << qint64(300 + 2 * 1000);
        QTest::newRow("later lessons sized like those fetched so far")
            << QVector<qint64>{500, 2, 4, 500, 1, 2, 6000} << qint64(500 + 3000);
        QTest::newRow("a lesson done, two to come")
            << QVector<qint64>{1000, 4, 4, 1000, 2, 1, 1000} << qint64(2000);
        QTest::newRow("the last segment of the last lesson")
            << QVector<qint64>{1000, 4, 4, 1000, 0, 3, 3000} << qint64(0);
        QTest::newRow("more arrived than the estimate")
            << QVector<qint64>{500, 2, 4, 1500, 0, 0, 0} << qint64(0);
        QTest::newRow("no segment in yet")
            << QVector<qint64>{0, 0, 4, 300, 3, 1, 900} << qint64(-1);
    }

    void batch_bytes_left()
    {
        QFETCH(QVector<qint64>, batch);
        QFETCH(qint64, left);
        BatchLeft b;
        b.lesson_bytes = batch[0];
        b.segment = int(batch[1]);
        b.segments = int(batch[2]);
        b.lesson_arrived = batch[3];
        b.later = int(batch[4]);
        b.done_lessons = int(batch[5]);
        b.done_bytes = batch[6];
        QCOMPARE(::batch_bytes_left(b), left);
    }

    // Lessons of 1 MB fetched at 1 MB/s, each taking 10 s in all once its page, playlist,
    // join and check are counted: the time left is told by the time they took.
    void batch_seconds_left_data()
    {
        QTest::addColumn<int>("done_lessons");
        QTest::addColumn<qint64>("done_ms");
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("seconds");
        constexpr double mb = 1e6;
        QTest::newRow("none done yet: bytes at the speed") << 0 << qint64(0) << mb << qint64(4);
        QTest::newRow("fixed costs outweigh the bytes") << 2 << qint64(20000) << mb << qint64(31);
        // The line slowed down since: the bytes need longer than the lessons took.
        QTest::newRow("slower than the lessons so far")
            << 2 << qint64(4000) << mb / 4 << qint64(2 + 3 * 4);
        QTest::newRow("no speed") << 2 << qint64(20000) << 0.0 << qint64(-1);
    }

    void batch_seconds_left()
    {
        QFETCH(int, done_lessons);
        QFETCH(qint64, done_ms);
        QFETCH(double, speed);
        QFETCH(qint64, seconds);
        // Half of a 1 MB lesson in, three more to come.
        BatchLeft b;
        b.lesson_bytes = 500000;
        b.segment = 2;
        b.segments = 4;
        b.lesson_arrived = 500000;
        b.later = 3;
        b.done_lessons = done_lessons;
        b.done_bytes = qint64(done_lessons) * 1000000;
        b.done_ms = done_ms;
        QCOMPARE(::batch_seconds_left(b, speed), seconds);
    }

    void speed_is_a_moving_average()
    {
        TransferRate rate(2000);
        QCOMPARE(rate.bytes_per_second(), 0.0);
        // One second at 100 KB/s, then a steady 400 KB/s.
        qint64 bytes = 0;
        for (qint64 ms = 0; ms <= 1000; ms += 250) {
            rate.add(ms, bytes);
            bytes += 25 * 1000;
        }
        QVERIFY(qAbs(rate.bytes_per_second() - 100000) < 1);
        bytes -= 25 * 1000;
        for (qint64 ms = 1250; ms <= 5000; ms += 250) {
            bytes += 100 * 1000;
            rate.add(ms, bytes);
        }
        // The slow start has left the window.
        QVERIFY2(qAbs(rate.bytes_per_second() - 400000) < 1,
                 qPrintable(QString::number(rate.bytes_per_second())));
    }

    // Bytes that land as whole segments (a staircase) at an even average pace, sampled
    // every sample_ms: over a window that begins at a step, the speed is that pace.
    void speed_over_a_window_data()
    {
        QTest::addColumn<qint64>("window_ms");
        QTest::addColumn<qint64>("sample_ms");
        QTest::addColumn<qint64>("step_ms");
        QTest::addColumn<qint64>("step_bytes");
        QTest::addColumn<qint64>("end_ms");
        QTest::addColumn<double>("expected");
        QTest::newRow("steady, sampled at every step") << qint64(2000) << qint64(250) << qint64(250)
                                                       << qint64(25000) << qint64(5000) << 100000.0;
        QTest::newRow("a segment every two seconds, sampled every half second")
            << qint64(4000) << qint64(500) << qint64(2000) << qint64(200000) << qint64(6000)
            << 100000.0;
        QTest::newRow("a segment a second, window of five")
            << qint64(5000) << qint64(250) << qint64(1000) << qint64(2 << 20) << qint64(9000)
            << double(2 << 20);
    }

    void speed_over_a_window()
    {
        QFETCH(qint64, window_ms);
        QFETCH(qint64, sample_ms);
        QFETCH(qint64, step_ms);
        QFETCH(qint64, step_bytes);
        QFETCH(qint64, end_ms);
        QFETCH(double, expected);
        TransferRate rate(window_ms);
        for (qint64 ms = 0; ms <= end_ms; ms += sample_ms) rate.add(ms, ms / step_ms * step_bytes);
        QVERIFY2(qAbs(rate.bytes_per_second() - expected) <= expected * 0.05,
                 qPrintable(QString::number(rate.bytes_per_second())));
    }

    void idle_rows_are_plain_text_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("bar");
        QTest::newRow("idle row") << 0 << false;
        QTest::newRow("row being fetched") << 4 << true;
    }

    // The delegate paints a bar only for the row being fetched; any other row looks as
    // the plain item delegate paints it.
    void idle_rows_are_plain_text()
    {
        QFETCH(int, total);
        QFETCH(bool, bar);
        QTableWidget table(1, 1);
        auto *item = new QTableWidgetItem(QStringLiteral("微课-春天"));
        item->setData(progress_roles::segments_total, total);
        item->setData(progress_roles::segments_done, total / 2);
        item->setData(progress_roles::bar_text, QStringLiteral("2/4 · 1.8 MB"));
        table.setItem(0, 0, item);
        QStyleOptionViewItem option;
        option.initFrom(&table);
        option.rect = QRect(0, 0, 320, 30);
        option.widget = &table;
        const QModelIndex index = table.model()->index(0, 0);
        const auto painted = [&](const QAbstractItemDelegate &delegate) {
            QImage image(option.rect.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate.paint(&painter, option, index);
            return image;
        };
        const ProgressDelegate progress;
        const QStyledItemDelegate plain;
        QCOMPARE(painted(progress) != painted(plain), bar);
    }

    void summary_and_row_outcomes()
    {
        const ServedLesson done = serve_lesson(site, "S1", 2);
        const ServedLesson recorded = serve_lesson(site, "S2", 2);
        const ServedLesson broken = serve_lesson(site, "S3", 2);
        site.set_page(broken.page_path, "<html><body>no player here</body></html>");
        const ServedLesson gone = serve_lesson(site, "S4", 2);
        site.remove(gone.page_path);
        QFile record(root->path() + "/ydown.txt");
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write("earlier-S2\n");
        record.close();
        add("微课-S1", done.page_path);
        add("微课-S2", recorded.page_path);
        add("微课-S3", broken.page_path);
        add("微课-S4", gone.page_path);
        dialogs.four_answers = {Dialogs::Answer::yes};

        w->btn_down->click();

        // The one downloaded file went into the grade folder: the link opens that.
        const QString path = root->path() + QStringLiteral("/三年级");
        const QString href = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        QVERIFY2(
            whole_status(*w).startsWith(QStringLiteral(
                "下载结束：已下载 1 个（其中 1 个可能不完整），跳过 1 个，失败 2 个。文件在 ")),
            qPrintable(whole_status(*w)));
        const QString prefix = QStringLiteral("<a href=\"%1\">").arg(href.toHtmlEscaped());
        // With failures, the line ends in the link that runs them again.
        const QString retry =
            QStringLiteral(" · <a href=\"%1\">%2</a>").arg(retry_link, retry_link_text);
        const QString summary = w->label->text();
        QVERIFY2(summary.contains(prefix) && summary.endsWith("</a>" + retry), qPrintable(summary));
        // Every link stays in view: the text before them gives way where the line is full.
        QVERIFY(w->label->fontMetrics().horizontalAdvance(whole_status(*w)) >
                w->label->contentsRect().width());
        QVERIFY(w->label->fontMetrics().horizontalAdvance(
                    QTextDocumentFragment::fromHtml(summary).toPlainText()) <=
                w->label->contentsRect().width());
        // The folder reads whole, or shortened in the middle where the line is too narrow,
        // as the system writes it (backslashes and "~" on Windows).
        const QString folder =
            summary.mid(summary.indexOf(prefix) + prefix.size()).chopped(4 + retry.size());
        const QString shown = MainKorvane::display_path(path).toHtmlEscaped();
        QVERIFY2(folder == shown || (folder.count(QChar(0x2026)) == 1 &&
                                     shown.startsWith(folder.section(QChar(0x2026), 0, 0)) &&
                                     shown.endsWith(folder.section(QChar(0x2026), 1))),
                 qPrintable(folder));
        QCOMPARE(w->tableWidget->item(0, 4)->toolTip(), QStringLiteral("文件无法读取为视频"));
        QCOMPARE(w->tableWidget->item(1, 4)->toolTip(), QStringLiteral("已跳过（以前下载过）"));
        QCOMPARE(w->tableWidget->item(2, 4)->toolTip(),
                 QStringLiteral("下载失败：课程页面中没有视频地址"));
        QCOMPARE(w->tableWidget->item(3, 4)->toolTip(),
                 QStringLiteral("下载失败：服务器返回错误 404"));
        // The box keeps its text; the reason and the detail come with it.
        QCOMPARE(dialogs.texts("information"),
                 QStringList({"抱歉没找到下载链接。", "抱歉没找到下载链接。"}));
        // ...and the lesson it is about.
        QCOMPARE(dialogs.shown[1].informative,
                 QStringLiteral("课程【微课-S3】：课程页面中没有视频地址"));
        QCOMPARE(dialogs.shown[2].informative,
                 QStringLiteral("课程【微课-S4】：服务器返回错误 404"));
        QVERIFY2(dialogs.shown[2].detail.contains(site.url(gone.page_path)) &&
                     dialogs.shown[2].detail.contains("404"),
                 qPrintable(dialogs.shown[2].detail));
        // The site answered: no offer to stop the batch.
        QVERIFY(dialogs.shown[1].other.isEmpty() && dialogs.shown[2].other.isEmpty());
        QVERIFY(w->tableWidget->item(0, 1)->foreground().color() !=
                w->tableWidget->item(2, 1)->foreground().color());
        // The five columns keep their texts.
        QCOMPARE(w->tableWidget->item(2, 4)->text(), QStringLiteral("微课-S3"));

        emit w->tableWidget->itemClicked(w->tableWidget->item(0, 2));
        QCOMPARE(w->label->text(),
                 QStringLiteral("<a href=\"%1\">%1</a>").arg(site.url(done.page_path)));
    }

    void stop_tells_counts_and_marks_lessons_not_reached()
    {
        QVector<ServedLesson> served;
        for (int i = 1; i <= 6; ++i) {
            served << serve_lesson(site, QStringLiteral("T%1").arg(i), 2);
            add(QStringLiteral("微课-T%1").arg(i), served.last().page_path);
        }
        // The third lesson's last segment comes late: the stop lands in the middle of it.
        Reply late;
        late.body = served[2].joined.mid(served[2].joined.size() / 2);
        late.content_type = "video/mp2t";
        late.delay_ms = 5000;
        site.set(served[2].segments[1], late);
        dialogs.yes_no_answers = {true};
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, this, [&] {
            if (site.hits(served[2].segments[1]) == 0) return;
            stopper.stop();
            w->btn_down->click();
        });
        stopper.start(20);
        w->btn_down->click();

        const QString grade = root->path() + QStringLiteral("/三年级");
        const QString text = w->label->text();
        QVERIFY2(text.startsWith(
                     QStringLiteral("下载已停止：已下载 2 个，跳过 0 个，失败 0 个，未下载 4 个。"
                                    "文件在 <a href=\"%1\">")
                         .arg(QUrl::fromLocalFile(grade).toString(QUrl::FullyEncoded))),
                 qPrintable(text));
        for (int row = 0; row < 6; ++row)
            QCOMPARE(w->tableWidget->item(row, 4)->toolTip(),
                     // The fake segments are no video, so the whole-lesson check marks the
                     // finished rows.
                     row < 2 ? QStringLiteral("文件无法读取为视频")
                             : QStringLiteral("未下载（下载已停止）"));
        QVERIFY(w->tableWidget->item(2, 1)->foreground().color() !=
                w->tableWidget->item(0, 1)->foreground().color());
        // The next two lessons may have been begun ahead, unseen; none further.
        QCOMPARE(site.hits(served[5].page_path), 0);
    }

    void failure_box_of_a_site_out_of_reach_offers_to_stop_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("停止下载 ends the batch") << true;
        QTest::newRow("OK goes on") << false;
    }

    void failure_box_of_a_site_out_of_reach_offers_to_stop()
    {
        QFETCH(bool, stop);
        // The batch waits for a site out of reach only briefly here, then fails the lesson.
        const net::Limits before = net::limits();
        net::Limits brief = before;
        brief.outage_first_pause_ms = 20;
        brief.outage_longest_pause_ms = 50;
        brief.outage_give_up_ms = 200;
        net::set_limits(brief);
        struct Restore {
            net::Limits l;
            ~Restore() { net::set_limits(l); }
        } restore{before};
        FakeSite gone;
        QVERIFY(gone.start());
        const QString dead = gone.base_url();
        gone.stop();
        const ServedLesson fine = serve_lesson(site, "U1", 2);
        add("微课-U1", fine.page_path);
        QStringList unreachable;
        for (const QString id : {"U2", "U3", "U4"}) {
            const ServedLesson l = serve_lesson(site, id, 2);
            // Its stream lives on a site that is gone.
            site.set_page(l.page_path, pages::lesson_page(dead + l.playlist));
            add("微课-" + id, l.page_path);
            unreachable << l.page_path;
        }
        dialogs.other_answers = {stop};

        w->btn_down->click();

        const QStringList boxes = dialogs.texts("information");
        QCOMPARE(boxes.size(), stop ? 1 : 3);
        for (int i = 0; i < dialogs.shown.size(); ++i) {
            const ScriptedDialogs::Shown &box = dialogs.shown[i];
            QCOMPARE(box.text, QStringLiteral("抱歉没找到下载链接。"));
            QCOMPARE(box.informative, QStringLiteral("课程【微课-U%1】：网络连接失败").arg(i + 2));
            QCOMPARE(box.other, QStringLiteral("停止下载"));
            QCOMPARE(box.parent, static_cast<QObject *>(w->btn_down));
        }
        const QString text = whole_status(*w);
        const QString expected =
            stop ? QStringLiteral("下载已停止：已下载 1 个，跳过 0 个，失败 1 个，未下载 2 个。")
                 : QStringLiteral(
                       "下载结束：已下载 1 个（其中 1 个可能不完整），跳过 0 个，失败 3 个。");
        QVERIFY2(text.startsWith(expected), qPrintable(text));
        QCOMPARE(site.hits(unreachable[1]), stop ? 0 : 1);
        for (int row = 2; row < 4; ++row)
            QCOMPARE(w->tableWidget->item(row, 4)->toolTip(),
                     stop ? QStringLiteral("未下载（下载已停止）")
                          : QStringLiteral("下载失败：网络连接失败"));
        QCOMPARE(w->btn_down->text(), QStringLiteral("开始下载"));
    }

    void folder_link_opens_the_root_when_files_went_into_two_grades()
    {
        const ServedLesson first = serve_lesson(site, "V1", 2);
        const ServedLesson second = serve_lesson(site, "V2", 2);
        add("微课-V1", first.page_path);
        add_lesson(*w, "微课-V2", second.page_path, QStringLiteral("四年级"));
        w->btn_down->click();

        QVERIFY(QDir(root->path() + "/三年级").exists() && QDir(root->path() + "/四年级").exists());
        QVERIFY2(
            whole_status(*w).startsWith(QStringLiteral(
                "下载结束：已下载 2 个（其中 2 个可能不完整），跳过 0 个，失败 0 个。文件在 ")),
            qPrintable(whole_status(*w)));
        QVERIFY2(w->label->text().contains(
                     QStringLiteral("<a href=\"%1\">")
                         .arg(QUrl::fromLocalFile(root->path()).toString(QUrl::FullyEncoded))),
                 qPrintable(w->label->text()));
    }

    // Tab reaches each link of the summary after the chosen lessons, shows it selected, and
    // Enter follows it; a line without a link is no stop.
    void status_line_links_by_keyboard()
    {
        const ServedLesson good = serve_lesson(site, "K1", 2);
        const ServedLesson broken = serve_lesson(site, "K2", 2);
        site.set_page(broken.page_path, "<html><body>no player here</body></html>");
        add("微课-K1", good.page_path);
        add("微课-K2", broken.page_path);
        w->btn_down->click();
        const QVector<StatusLineAccessible::Anchor> links =
            StatusLineAccessible::anchors_of(w->label);
        QCOMPARE(links.size(), 2);
        QCOMPARE(links[1].href, retry_link);

        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QWidget *lessons = w->tableWidget;
        lessons->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), lessons);
        const QImage unfocused = w->label->grab().toImage();
        QTest::keyClick(lessons, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->label));
        QCOMPARE(w->label->selectedText(), links[0].text);
        QVERIFY(w->label->grab().toImage() != unfocused);

        LinkCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        QTest::keyClick(w->label, Qt::Key_Return);
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.opened, QList<QUrl>({QUrl(links[0].href)}));

        QTest::keyClick(w->label, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->label));
        QCOMPARE(w->label->selectedText(), retry_link_text);
        QTest::keyClick(w->label, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->radio_1));
        QTest::keyClick(w->radio_1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->label));
        QCOMPARE(w->label->selectedText(), retry_link_text);

        // Plain text: Tab goes from the chosen lessons on to the grades.
        w->label->setText(welcome_text);
        lessons->setFocus(Qt::TabFocusReason);
        QTest::keyClick(lessons, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->radio_1));
        QTest::keyClick(w->radio_1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), lessons);
    }

private:
    void add(const QString &name, const QString &path) { add_lesson(*w, name, path); }

    QTemporaryDir config;
    FakeSite site;
    std::unique_ptr<QTemporaryDir> root;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
