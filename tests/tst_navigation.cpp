#include <QPushButton>
#include <QtTest>
#include <algorithm>

#include "app/main_korvane.h"
#include "fakesite/fake_site.h"
#include "fakesite/scripted_dialogs.h"
#include "net/transfer.h"

Q_DECLARE_METATYPE(Reply)

namespace {

QByteArray grade_page(const QStringList &weeks)
{
    QByteArray html =
        "<html><body><div class=\"nav\"><ul><li>首页</li></ul></div>"
        "<div class=\"ZhouYi_Xia\"><ul>";
    for (const QString &w : weeks) html += "<li><a href=\"#\">" + w.toUtf8() + "</a></li>";
    return html + "</ul></div></body></html>";
}

QByteArray catalogue_page(const QStringList &tags)
{
    QByteArray html = "<html><body>";
    for (const QString &tag : tags)
        html += "<div class=\"" + tag.toUtf8() +
                " Col2\"></div><div class=\"ShengWu\">"
                "<div class=\"XueZhong\"><ul><li><a href=\"/v/weike/" +
                tag.toUtf8() + ".html\"><h3>课</h3></a></li></ul></div></div>";
    return html + "</body></html>";
}

}  // namespace

class TestNavigation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(site.start());
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        net::Limits l = net::limits();
        l.connect_timeout_ms = 2000;
        l.stall_seconds = 1;
        net::set_limits(l);
    }

    void init()
    {
        site.reset_counters();
        w = std::make_unique<MainKorvane>();
        w->set_dialogs(&dialogs);
        dialogs = ScriptedDialogs();
    }

    void grade_click_fills_week_list_untrimmed()
    {
        site.set_page("/tbkt/tbktxx31/index.html",
                      grade_page({QStringLiteral(" 第一周\n"), QStringLiteral("第二周 ")}));
        w->radio_3->click();
        QCOMPARE(site.hits("/tbkt/tbktxx31/index.html"), 1);
        QCOMPARE(w->grade_id, 3);
        QCOMPARE(w->grade_name, QStringLiteral("三年级"));
        QCOMPARE(w->combox_date->count(), 3);
        QCOMPARE(w->combox_date->itemText(0), QStringLiteral("请选择"));
        QCOMPARE(w->combox_date->itemText(1), QStringLiteral(" 第一周\n"));
        QCOMPARE(w->combox_date->itemText(2), QStringLiteral("第二周 "));
        QCOMPARE(w->combox_date->currentIndex(), 0);
        QCOMPARE(w->combox_index, 0);
        QCOMPARE(w->week_name, QStringLiteral("请选择"));
        const auto headers = site.last_headers("/tbkt/tbktxx31/index.html");
        QVERIFY(headers.value("User-Agent").contains("Chrome/72.0.3626.81"));
        QVERIFY(headers.value("Accept").startsWith("text/html,application/xhtml+xml"));
    }

    void page_is_read_as_utf8_whatever_it_declares()
    {
        Reply gbk;
        gbk.content_type = "text/html; charset=gbk";
        gbk.body =
            "<html><head><meta charset=\"gbk\"></head><body><div class=\"ZhouYi_Xia\">"
            "<ul><li>第一周</li><li>bad\xff\xfe</li></ul></div></body></html>";
        site.set("/tbkt/tbktxx21/index.html", gbk);
        w->radio_2->click();
        QCOMPARE(w->combox_date->itemText(1), QStringLiteral("第一周"));
        QCOMPARE(w->combox_date->itemText(2), QStringLiteral("bad\uFFFD\uFFFD"));
    }

    void repeated_click_refetches_and_returns_to_placeholder()
    {
        site.set_page("/tbkt/tbktcz21/index.html", grade_page({"A", "B"}));
        site.set_page("/tbkt/tbktcz22/index.html", catalogue_page({"wuli1"}));
        w->radio_8->click();
        w->combox_date->setCurrentIndex(2);
        QCOMPARE(w->combox_index, 2);
        w->radio_8->click();
        QCOMPARE(site.hits("/tbkt/tbktcz21/index.html"), 2);
        QCOMPARE(w->combox_date->currentIndex(), 0);
        QCOMPARE(w->combox_date->count(), 3);
        QCOMPARE(w->week_name, QStringLiteral("请选择"));
    }

    void grade_page_without_week_items()
    {
        site.set_page("/tbkt/tbktgz11/index.html", "<html><body><p>none</p></body></html>");
        w->radio_12->click();  // grade 11
        QCOMPARE(w->grade_id, 11);
        QCOMPARE(w->grade_name, QStringLiteral("高中课程"));
        QCOMPARE(w->combox_date->count(), 1);
        QVERIFY(dialogs.shown.isEmpty());
    }

    void week_choice_reads_catalogue_and_placeholder_fetches_nothing()
    {
        site.set_page("/tbkt/tbktxx11/index.html", grade_page({"w1", " w2 "}));
        site.set_page("/tbkt/tbktxx12/index.html", catalogue_page({"yuwen1", "kexue1"}));
        w->radio_1->click();
        w->combox_date->setCurrentIndex(2);
        QCOMPARE(site.hits("/tbkt/tbktxx12/index.html"), 1);
        QCOMPARE(w->combox_index, 2);
        QCOMPARE(w->week_name, QStringLiteral(" w2 "));
        QCOMPARE(w->subject.tags(), QStringList({"yuwen1", "kexue1"}));
        QVERIFY(w->btn_kx->isEnabled());
        QVERIFY(!w->btn_sx->isEnabled());
        QVERIFY(!w->btn_wl->isEnabled());

        site.reset_counters();
        w->combox_date->setCurrentIndex(0);
        QCOMPARE(site.hits("/tbkt/tbktxx11/index.html"), 0);
        QCOMPARE(w->combox_index, 0);
        QCOMPARE(w->week_name, QStringLiteral("请选择"));
        QCOMPARE(w->subject.tags(), QStringList({"yuwen1", "kexue1"}));
        QVERIFY(w->btn_kx->isEnabled());
    }

    void first_week_item_uses_the_grade_page_address()
    {
        site.set_page("/tbkt/tbktxx51/index.html",
                      grade_page({"w1"}) + catalogue_page({"shuxue1"}));
        w->radio_5->click();
        w->combox_date->setCurrentIndex(1);
        QCOMPARE(site.hits("/tbkt/tbktxx51/index.html"), 2);
        QCOMPARE(w->subject.tags(), QStringList({"shuxue1"}));
    }

    void review_grade_reads_catalogue_at_once()
    {
        site.set_page("/tbkt/yktgzgkfx/index.html", "<html><body></body></html>");
        w->radio_11->click();  // grade 12
        QCOMPARE(w->grade_id, 12);
        QCOMPARE(w->grade_name, QStringLiteral("高考复习"));
        QCOMPARE(w->combox_date->count(), 1);
        QCOMPARE(w->week_name, QStringLiteral("请选择"));
        QVERIFY(w->subject.empty());
        // An empty review page leaves only the grade-enabled subjects.
        QVERIFY(w->btn_en->isEnabled());
        QVERIFY(w->btn_df->isEnabled());
        QVERIFY(!w->btn_yw->isEnabled());
        QVERIFY(!w->btn_kx->isEnabled());
    }

    void error_pages_are_read_like_any_other_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }

    // An error page is a page: it offers no weeks and no subjects, and nothing is asked.
    void error_pages_are_read_like_any_other()
    {
        QFETCH(int, status);
        Reply error;
        error.status = status;
        error.body =
            "<html><body><h1>出错了</h1><div class=\"ZhouYi_Xia\"><ul><li>w9</li>"
            "</ul></div></body></html>";
        site.set_page("/tbkt/tbktxx21/index.html", grade_page({"w1", "w2"}));
        site.set_page("/tbkt/tbktxx22/index.html", catalogue_page({"yuwen1"}));
        w->radio_2->click();
        w->combox_date->setCurrentIndex(2);
        QVERIFY(w->btn_yw->isEnabled());
        site.set("/tbkt/tbktxx41/index.html", error);
        w->radio_4->click();
        QVERIFY(dialogs.shown.isEmpty());
        QCOMPARE(w->grade_id, 4);
        // Whatever the page holds is read, as the page is.
        QCOMPARE(w->combox_date->count(), 2);
        QCOMPARE(w->combox_date->itemText(1), QStringLiteral("w9"));

        // Its week is read as a catalogue that offers no subject.
        w->combox_date->setCurrentIndex(1);
        QVERIFY(dialogs.shown.isEmpty());
        QCOMPARE(w->combox_index, 1);
        QCOMPARE(w->week_name, QStringLiteral("w9"));
        QVERIFY(w->subject.tags().isEmpty());
        QVERIFY(!w->btn_yw->isEnabled());
    }

    void failed_grade_fetch_returns_to_previous_grade()
    {
        site.set_page("/tbkt/tbktxx21/index.html", grade_page({"w1", "w2"}));
        w->radio_2->click();
        Reply stall;
        stall.stall_first = 1;
        stall.stall_ms = 5000;
        site.set("/tbkt/tbktxx41/index.html", stall);
        w->radio_4->click();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("提示"));
        QCOMPARE(dialogs.shown[0].text,
                 QStringLiteral("课程网站的页面没有读取成功：服务器无响应（超时）。请稍后重试。"));
        QVERIFY(!dialogs.shown[0].detail.isEmpty());
        QCOMPARE(w->grade_id, 2);
        QCOMPARE(w->grade_name, QStringLiteral("二年级"));
        QVERIFY(w->radio_2->isChecked());
        QVERIFY(!w->radio_4->isChecked());
        QCOMPARE(w->combox_date->count(), 3);
        QCOMPARE(w->week_name, QStringLiteral("请选择"));
    }

    void failed_first_grade_fetch_leaves_no_grade()
    {
        // Nothing listens on the address any more.
        FakeSite gone;
        QVERIFY(gone.start());
        const QString address = gone.base_url();
        gone.stop();
        qputenv("KORVANE_BASE_URL", address.toUtf8());
        w->radio_9->click();
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        QCOMPARE(dialogs.texts("information"),
                 QStringList({"无法连接课程网站，请检查网络后重试。"}));
        QCOMPARE(w->grade_id, 0);
        QVERIFY(w->grade_name.isEmpty());
        QCOMPARE(w->btn_group->checkedId(), -1);
    }

    void unreadable_week_page_names_why_and_keeps_the_week()
    {
        site.set_page("/tbkt/tbktxx61/index.html", grade_page({"w1", "w2", "w3"}));
        site.set_page("/tbkt/tbktxx62/index.html", catalogue_page({"yuwen1"}));
        // Far deeper than the parser is given time for.
        site.set_page("/tbkt/tbktxx63/index.html",
                      QByteArray("<html><body>") + QByteArray("<div>").repeated(300000));
        w->radio_6->click();
        w->combox_date->setCurrentIndex(2);
        w->combox_date->setCurrentIndex(3);
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(
            dialogs.shown[0].text,
            QStringLiteral("课程网站的页面没有读取成功：页面嵌套过深，无法读取。请稍后重试。"));
        QCOMPARE(w->combox_index, 2);
        QCOMPARE(w->combox_date->currentIndex(), 2);
        QCOMPARE(w->subject.tags(), QStringList({"yuwen1"}));
    }

    void failed_week_fetch_keeps_the_week_chosen_before()
    {
        site.set_page("/tbkt/tbktxx61/index.html", grade_page({"w1", "w2", "w3"}));
        site.set_page("/tbkt/tbktxx62/index.html", catalogue_page({"yuwen1"}));
        Reply cut;
        cut.body = catalogue_page({"shuxue1"});
        cut.cut_at = 40;
        site.set("/tbkt/tbktxx63/index.html", cut);
        w->radio_6->click();
        w->combox_date->setCurrentIndex(2);
        w->combox_date->setCurrentIndex(3);
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(
            dialogs.shown[0].text,
            QStringLiteral("课程网站的页面没有读取成功：连接中断，数据没有收全。请稍后重试。"));
        QCOMPARE(w->combox_date->currentIndex(), 2);
        QCOMPARE(w->combox_index, 2);
        QCOMPARE(w->week_name, QStringLiteral("w2"));
        QCOMPARE(w->subject.tags(), QStringList({"yuwen1"}));
    }

    void click_during_page_load_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("start button") << "start";
        QTest::newRow("subject button") << "subject";
        QTest::newRow("another grade") << "grade";
        QTest::newRow("week list") << "week";
    }

    // A click that would use the page on its way is refused, and says so at once.
    void click_during_page_load()
    {
        QFETCH(QString, control);
        site.set_page("/tbkt/tbktxx21/index.html", grade_page({"w1", "w2"}));
        site.set_page("/tbkt/tbktxx22/index.html", catalogue_page({"yuwen1"}));
        w->radio_2->click();
        w->combox_date->setCurrentIndex(2);
        Reply slow;
        slow.body = grade_page({"v1", "v2", "v3"});
        slow.delay_ms = 700;
        site.set("/tbkt/tbktxx41/index.html", slow);

        QString status_at_click;
        bool busy_at_click = false;
        QTimer::singleShot(150, w.get(), [&] {
            busy_at_click = w->page_busy();
            if (control == "start") w->btn_down->click();
            if (control == "subject") w->btn_yw->click();
            if (control == "grade") w->radio_6->click();
            if (control == "week") w->combox_date->setCurrentIndex(1);
            status_at_click = w->label->text();
        });
        w->radio_4->click();

        QVERIFY(busy_at_click);
        QCOMPARE(status_at_click, QStringLiteral("正在读取页面，请稍候…"));
        // Nothing of the refused click happened, then or later.
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(!w->t);
        QCOMPARE(site.hits("/tbkt/tbktxx61/index.html"), 0);
        QCOMPARE(w->grade_id, 4);
        QVERIFY(w->radio_4->isChecked());
        QCOMPARE(w->combox_date->count(), 4);
        QCOMPARE(w->combox_date->currentIndex(), 0);
        QCOMPARE(w->week_name, QStringLiteral("请选择"));
        // The notice leaves with the load.
        QCOMPARE(w->label->text(), QStringLiteral("欢迎使用~！"));
    }

    // Tab walks the form as it reads; the grades are one stop, the checked grade once there
    // is one; Shift+Tab walks back the same way.
    void tab_order_follows_the_form()
    {
        const QList<QWidget *> reading = {
            w->radio_1, w->combox_date, w->btn_yw, w->btn_sx,   w->btn_en,
            w->btn_df,  w->btn_kx,      w->btn_wl, w->btn_hx,   w->btn_ls,
            w->btn_dl,  w->btn_sw,      w->btn_yy, w->btn_ty,   w->btn_ms,
            w->le_dz,   w->btn_dz,      w->btn_qk, w->btn_down, w->tableWidget,
        };
        show_focused(w->radio_1);
        QCOMPARE(walk(Qt::Key_Tab, reading.size()), reading);
        QCOMPARE(QApplication::focusWidget(), w->radio_1);  // round and back to the start

        // Checked while another grade held the focus, as when a failed fetch goes back to the
        // grade before: Tab comes into the grades on the checked one.
        w->radio_8->setChecked(true);
        w->tableWidget->setFocus();
        QTest::keyClick(w->tableWidget, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->radio_8);
        QList<QWidget *> backwards = reading;
        backwards[0] = w->radio_8;
        std::reverse(backwards.begin() + 1, backwards.end());
        QCOMPARE(walk(Qt::Key_Backtab, backwards.size()), backwards);
        QCOMPARE(QApplication::focusWidget(), w->radio_8);
    }

    // Arrows move between the grades of the group without a Tab stop on each.
    void arrows_move_within_the_grades()
    {
        show_focused(w->radio_1);
        QTest::keyClick(w->radio_1, Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), w->radio_2);
        QTest::keyClick(w->radio_2, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), w->radio_5);
        QTest::keyClick(w->radio_5, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->combox_date);
    }

    // The chosen lessons are one Tab stop however many rows they hold: Down and Up move from
    // row to row (the lesson's cell stays current, rows past the view come into it), Delete
    // takes the current row away as its button does, and one Tab leaves for the grades.
    void rows_by_arrows_in_the_chosen_lessons()
    {
        for (const char *name : {"甲", "乙", "丙"})
            w->down_subject(QString::fromUtf8(name), QStringLiteral("/v/%1.html").arg(name));
        w->tableWidget->removeRow(1);  // a removed row leaves no gap
        for (int i = 0; i < 20; ++i)
            w->down_subject(QStringLiteral("丁%1").arg(i), QStringLiteral("/v/d%1.html").arg(i));
        const int rows = w->tableWidget->rowCount();
        show_focused(w->btn_down);
        QTest::keyClick(w->btn_down, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->tableWidget));
        QCOMPARE(w->tableWidget->currentIndex(), w->tableWidget->model()->index(0, 4));
        QTest::keyClick(w->tableWidget, Qt::Key_Right);
        QCOMPARE(w->tableWidget->currentIndex().column(), 4);
        const QRect view = w->tableWidget->viewport()->rect();
        for (int row = 1; row < rows; ++row) {
            QTest::keyClick(w->tableWidget, Qt::Key_Down);
            const QModelIndex now = w->tableWidget->currentIndex();
            QCOMPARE(now, w->tableWidget->model()->index(row, 4));
            QVERIFY2(view.intersects(w->tableWidget->visualRect(now)),
                     qPrintable(QStringLiteral("row %1 out of view").arg(row)));
        }
        QTest::keyClick(w->tableWidget, Qt::Key_Up);
        QCOMPARE(w->tableWidget->currentIndex().row(), rows - 2);

        QTest::keyClick(w->tableWidget, Qt::Key_Delete);
        QCOMPARE(w->tableWidget->rowCount(), rows - 1);
        QVERIFY(!w->dict_subject.contains(QStringLiteral("丁18")));
        QVERIFY(w->dict_subject.contains(QStringLiteral("丁19")));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->tableWidget));
        // A Delete with a modifier is not the row's.
        QTest::keyClick(w->tableWidget, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(w->tableWidget->rowCount(), rows - 1);

        QTest::keyClick(w->tableWidget, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->radio_1));
        QTest::keyClick(w->radio_1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->tableWidget));
    }

    // Every stop shows that it has the focus.
    void focus_is_visible_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"radio_1", "combox_date", "btn_yw", "le_dz", "btn_dz", "btn_qk",
                                 "btn_down", "tableWidget"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void focus_is_visible()
    {
        QFETCH(QString, name);
        w->down_subject(QStringLiteral("甲"), QStringLiteral("/v/a.html"));
        QWidget *stop = w->findChild<QWidget *>(name);
        QVERIFY(stop);
        show_focused(w->btn_ms);
        const QImage without = stop->grab().toImage();
        // Reached by Tab, as styles show focus to keyboard users.
        for (int i = 0; i < 30 && !stop->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(stop->hasFocus());
        QVERIFY(stop->grab().toImage() != without);
    }

    void availability_rule_data()
    {
        QTest::addColumn<int>("grade");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("enabled");
        const QStringList all_ten = {"kx", "yy", "ms", "wl", "hx", "sw", "ls", "dl", "ty", "df"};
        QTest::newRow("grade 1, nothing offered") << 1 << QStringList() << QStringList();
        QTest::newRow("grade 3, yuwen and kexue")
            << 3 << QStringList({"yuwen1", "kexue1"}) << QStringList({"yw", "kx"});
        QTest::newRow("grade 4, only the second English edition")
            << 4 << QStringList({"yingyux3"}) << QStringList();
        QTest::newRow("grade 6 without yingyux1 keeps English off")
            << 6 << QStringList({"yuwen1", "yingyu1"}) << QStringList({"yw"});
        QTest::newRow("grade 7, English by grade")
            << 7 << QStringList({"wuli1"}) << QStringList({"en", "wl"});
        QTest::newRow("grade 10, empty review page") << 10 << QStringList() << QStringList({"en"});
        QTest::newRow("grade 11, morality by grade")
            << 11 << QStringList({"zhengzhi1", "yingyu1"}) << QStringList({"en", "df"});
        QTest::newRow("grade 2, every tag")
            << 2
            << QStringList({"yuwen1", "shuxue1", "yingyux1", "daode1", "wuli1", "huaxue1",
                            "shengwu1", "lishi1", "dili1", "tiyu1", "yinyue1", "meishu1", "kexue1"})
            << (QStringList({"yw", "sx", "en"}) + all_ten);
    }

    void availability_rule()
    {
        QFETCH(int, grade);
        QFETCH(QStringList, tags);
        QFETCH(QStringList, enabled);
        w->grade_id = grade;
        // From the start state, where every subject button is enabled.
        w->unselect(tags);
        for (QPushButton *b : w->groupBox->findChildren<QPushButton *>()) {
            const QString shortname = b->objectName().mid(4);
            QVERIFY2(b->isEnabled() == enabled.contains(shortname), qPrintable(shortname));
        }
    }

    void yuwen_and_shuxue_are_never_enabled_again_by_the_rule()
    {
        w->grade_id = 3;
        w->unselect({"kexue1"});
        QVERIFY(!w->btn_yw->isEnabled());
        w->unselect({"yuwen1", "shuxue1", "yingyux1"});
        QVERIFY(!w->btn_yw->isEnabled());
        QVERIFY(!w->btn_sx->isEnabled());
        QVERIFY(!w->btn_en->isEnabled());
    }

private:
    void show_focused(QWidget *first)
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        first->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), first);
    }

    // Where the focus goes on each of `presses` presses of `key`, the start not included.
    QList<QWidget *> walk(Qt::Key key, int presses)
    {
        QList<QWidget *> seen;
        for (int i = 0; i < presses; ++i) {
            seen << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), key);
        }
        return seen;
    }

    FakeSite site;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
