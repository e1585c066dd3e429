// The first run as a user sees it: the demo course site, the real window, real streams.
#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/main_korvane.h"
#include "demo_content.h"
#include "fakesite/fake_site.h"
#include "fakesite/scripted_dialogs.h"

namespace {

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The stream's segments as ffmpeg wrote them, joined in playlist order.
QByteArray joined_segments(const QString &stream_dir, int *count)
{
    QByteArray joined;
    *count = 0;
    for (const QByteArray &line : read_all(stream_dir + "/index.m3u8").split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
        joined += read_all(stream_dir + "/" + QString::fromUtf8(line.trimmed()));
        ++*count;
    }
    return joined;
}

// Where a person clicks a radio button: on its label, not in the stretch to the right of it.
void click_label(QAbstractButton *button)
{
    const QStyle *style = button->style();
    const int x = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                  style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) +
                  button->fontMetrics().horizontalAdvance(button->text()) / 2;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                      QPoint(qMin(x, button->width() - 1), button->height() / 2));
}

void click_cell(QTableWidget *table, QTableWidgetItem *item)
{
    table->scrollToItem(item);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(item).center());
}

}  // namespace

class TestE2eDemo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // The settings go to a scratch folder: the user's own (a conversion to MP4 chosen
        // there, say) would change what the lessons come out as.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QVERIFY(site.start());
        content = fill_demo_site(site, QStringLiteral(KORVANE_DEMO_MEDIA));
        QVERIFY2(content.ok(), "no demo media in " KORVANE_DEMO_MEDIA);
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
    }

    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        dialogs = ScriptedDialogs();
        w = std::make_unique<MainKorvane>();
        w->set_dialogs(&dialogs);
        w->download_path = root->path();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanup() { w.reset(); }

    void school_year_weeks_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("this_week");
        QTest::newRow("December, autumn term")
            << QDate(2026, 12, 16) << "第1周（9月7日-9月11日）" << "第15周（12月14日-12月18日）";
        QTest::newRow("March, spring term of the year begun last September")
            << QDate(2027, 3, 10) << "第1周（9月7日-9月11日）" << "第3周（3月8日-3月12日）";
        QTest::newRow("September 1st is a Monday")
            << QDate(2025, 9, 3) << "第1周（9月1日-9月5日）" << "第1周（9月1日-9月5日）";
        QTest::newRow("August looks ahead to the coming year")
            << QDate(2027, 8, 20) << "第1周（9月6日-9月10日）" << "";
    }

    // The demo site's week list covers the school year of the day it runs.
    void school_year_weeks()
    {
        QFETCH(QDate, today);
        QFETCH(QString, first);
        QFETCH(QString, this_week);
        const QStringList items = demo_week_items(today);
        QCOMPARE(items.first(), first);
        if (!this_week.isEmpty()) QVERIFY2(items.contains(this_week), qPrintable(items.join(' ')));
        // Both terms' weeks, no item twice (the week text names the lesson files).
        QStringList unique = items;
        QCOMPARE(unique.removeDuplicates(), 0);
        QVERIFY(items.size() >= 36);
    }

    void every_grade_offers_its_subjects_data()
    {
        QTest::addColumn<int>("grade");
        QTest::addColumn<QString>("grade_name");
        QTest::addColumn<bool>("has_weeks");
        QTest::addColumn<QStringList>("enabled");

        const QStringList primary = {"语文", "数学", "英语", "道法", "科学", "音乐"};
        QTest::newRow("grade 1") << 1 << "一年级" << true << primary;
        QTest::newRow("grade 3, PE from here")
            << 3 << "三年级" << true << (primary + QStringList{"体育"});
        QTest::newRow("grade 6") << 6 << "六年级" << true << (primary + QStringList{"体育"});
        QTest::newRow("grade 7") << 7 << "七年级" << true
                                 << QStringList{"语文", "数学", "英语", "道法", "生物",
                                                "历史", "地理", "体育", "音乐"};
        const QStringList senior = {"语文", "数学", "英语", "道法", "物理",
                                    "化学", "生物", "历史", "地理"};
        QTest::newRow("grade 8") << 8 << "八年级" << true
                                 << QStringList{"语文", "数学", "英语", "道法", "物理",
                                                "生物", "历史", "地理", "体育"};
        QTest::newRow("grade 9") << 9 << "九年级" << true << (senior + QStringList{"体育"});
        QTest::newRow("grade 10, review") << 10 << "中考复习" << false << senior;
        QTest::newRow("grade 11") << 11 << "高中课程" << true << (senior + QStringList{"体育"});
        QTest::newRow("grade 12, review") << 12 << "高考复习" << false << senior;
    }

    // The site answers every grade at the address the program asks for, with the subjects
    // that grade has; a week-1 choice reads the grade page again as its catalogue.
    void every_grade_offers_its_subjects()
    {
        QFETCH(int, grade);
        QFETCH(QString, grade_name);
        QFETCH(bool, has_weeks);
        QFETCH(QStringList, enabled);

        // Grades 11 and 12 sit on radio_12 and radio_11.
        const QVector<QRadioButton *> radios = {w->radio_1, w->radio_2,  w->radio_3,  w->radio_4,
                                                w->radio_5, w->radio_6,  w->radio_7,  w->radio_8,
                                                w->radio_9, w->radio_10, w->radio_12, w->radio_11};
        click_label(radios[grade - 1]);
        QCOMPARE(w->grade_name, grade_name);
        if (has_weeks) {
            QCOMPARE(w->combox_date->count(), content.week_items.size() + 1);
            QCOMPARE(w->combox_date->itemText(1), content.week_items.first());
            QCOMPARE(w->combox_date->itemText(content.week_items.size()),
                     content.week_items.last());
            w->combox_date->setCurrentIndex(1);
        } else {
            QCOMPARE(w->combox_date->count(), 1);
        }
        QVERIFY(dialogs.shown.isEmpty());

        QStringList now_enabled;
        for (QPushButton *b :
             {w->btn_yw, w->btn_sx, w->btn_en, w->btn_df, w->btn_wl, w->btn_hx, w->btn_sw,
              w->btn_ls, w->btn_dl, w->btn_ty, w->btn_yy, w->btn_ms, w->btn_kx})
            if (b->isEnabled()) now_enabled << b->text();
        now_enabled.sort();
        enabled.sort();
        QCOMPARE(now_enabled, enabled);
        QVERIFY(!w->subject.empty());
    }

    void downloads_two_lessons_through_the_window()
    {
        click_label(w->radio_3);
        QCOMPARE(w->combox_date->count(), content.week_items.size() + 1);
        w->combox_date->setCurrentIndex(2);
        const QString week = content.week_items[1];
        QCOMPARE(w->combox_date->currentText(), week);

        QVERIFY(w->btn_sx->isEnabled());
        QTest::mouseClick(w->btn_sx, Qt::LeftButton);
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(w->t);
        QVERIFY(QTest::qWaitForWindowExposed(w->t.get()));
        QTableWidget *picker = w->t->tableWidget;
        QCOMPARE(w->t->windowTitle(), QStringLiteral("三年级-") + week + QStringLiteral("-数学"));
        QCOMPARE(picker->columnCount(), 2);
        QCOMPARE(picker->horizontalHeaderItem(0)->text(), QStringLiteral("人教版"));
        QCOMPARE(picker->horizontalHeaderItem(1)->text(), QStringLiteral("北师大版"));

        // One lesson of each edition, of two title kinds.
        struct Chosen {
            QString name;
            QString path;
        };
        QVector<Chosen> chosen;
        for (const auto &cell : {std::make_pair(0, 0), std::make_pair(1, 1)}) {
            QTableWidgetItem *item = picker->item(cell.first, cell.second);
            QVERIFY(item);
            const QString heading = picker->horizontalHeaderItem(cell.second)->text();
            chosen.append(
                {heading + "-" + item->text().section('#', 0, 0), item->text().section('#', 1)});
            click_cell(picker, item);
        }
        // Titles of this grade's lessons, of two title kinds.
        QCOMPARE(chosen[0].name, QStringLiteral("人教版-微课-万以内的加法和减法（第2课时）"));
        QCOMPARE(chosen[1].name, QStringLiteral("北师大版-CETV-倍的认识（第1课时）"));
        QCOMPARE(w->tableWidget->rowCount(), 2);
        QCOMPARE(w->dict_subject.size(), 2);

        QTest::mouseClick(w->btn_down, Qt::LeftButton);
        QTRY_VERIFY(!w->batch_running());
        QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.texts("information").join(" | ")));

        const QString grade_dir = root->filePath(QStringLiteral("三年级"));
        QStringList expected_records;
        for (const Chosen &lesson : chosen) {
            const QString file_name =
                QStringLiteral("三年级-") + week + QStringLiteral("-数学-") + lesson.name;
            const SelectedLesson *selected = w->dict_subject.find(lesson.name);
            QVERIFY(selected);
            QCOMPARE(selected->file_name, file_name);

            const QString output = grade_dir + "/" + file_name + ".mp4";
            QVERIFY2(QFile::exists(output), qPrintable(output));
            int segments = 0;
            const QByteArray served =
                joined_segments(content.stream_dir_of.value(lesson.path), &segments);
            QVERIFY(segments >= 2);
            const QByteArray written = read_all(output);
            QCOMPARE(written.size(), served.size());
            QVERIFY(written == served);

            const QString id = lesson.path.section('/', -1).remove(QStringLiteral(".html"));
            QCOMPARE(id.size(), 16);
            expected_records << file_name + id;
        }
        const QString record = QString::fromUtf8(read_all(root->filePath("ydown.txt")));
        QCOMPARE(record.split('\n', Qt::SkipEmptyParts), expected_records);
        QVERIFY(QDir(root->filePath("cache")).isEmpty());
    }

    // A whole term of grade 1 from the week list's menu: every lesson page of the grade,
    // once each, though titles come again from week to week.
    void whole_term_of_grade_one()
    {
        click_label(w->radio_1);
        const int weeks = content.week_items.size();
        QTimer::singleShot(0, this, [weeks] {
            QMenu *menu = nullptr;
            QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
            for (QAction *a : menu->actions())
                if (a->text() == QStringLiteral("添加所有 %1 周的全部课程").arg(weeks)) a->trigger();
            menu->close();
        });
        emit w->combox_date->customContextMenuRequested(QPoint(2, 2));

        QSet<QString> on_site;
        for (const QString &path : content.stream_dir_of.keys() + content.kind_of.keys())
            if (path.startsWith(QStringLiteral("/tbkt/tbktxx1/"))) on_site << path;
        QSet<QString> queued;
        QSet<QString> titles;
        for (const SelectedLesson &lesson : w->dict_subject.lessons()) {
            queued << lesson.path;
            titles << lesson.name;
        }
        QCOMPARE(w->tableWidget->rowCount(), on_site.size());
        QCOMPARE(queued, on_site);
        QVERIFY(titles.size() < on_site.size());  // the case that once lost most of the term
        QCOMPARE(w->label->text(), QStringLiteral("已添加 %1 个课程。").arg(on_site.size()));
    }

private:
    QTemporaryDir config;
    FakeSite site;
    DemoContent content;
    std::unique_ptr<QTemporaryDir> root;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestE2eDemo)
#include "tst_e2e_demo.moc"
