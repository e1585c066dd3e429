#include "app/main_korvane.h"
#include "window_fixture.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QPushButton>
#include <QUrl>
#include <QTemporaryDir>
#include <QtTest>

// Stands in for the desktop's file manager and browser.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // setUrlHandler finds this slot by the string "open" when a link is opened, so renaming it
    // breaks the connection without a compile error.
    void open(const QUrl &url) { opened << url; }
};

class TestSelection : public QObject {
    Q_OBJECT

private slots:
    // Set before the first window is built. The addresses expected in the status line tests start
    // with this value.
    void initTestCase() { qputenv("KORVANE_BASE_URL", "http://127.0.0.1:8123"); }

    void init()
    {
        lines.clear();
        set_console_sink([this](const QString &l) { lines << l; });
        w = std::make_unique<MainKorvane>();
        // Clears answers and recorded calls left by the previous test. The window is given the
        // address of this member, so the object is reset in place and not replaced.
        dialogs = ScriptedDialogs();
        w->set_dialogs(&dialogs);
    }

    void cleanup() { set_console_sink({}); }

    void adding_keeps_order_and_refuses_repeats()
    {
        pick("三年级", "第一周", "数学", "微课-加法", "/a/weike/1.html");
        pick("三年级", "第一周", "数学", "微课-减法", "/a/weike/2.html");
        // Refused although grade, week, subject and path all differ: the lesson's name alone
        // decides what counts as a repeat. The entry added first keeps its own path, as checked
        // below.
        pick("四年级", "第二周", "语文", "微课-加法", "/b/weike/9.html");  // same name, other grade
        QCOMPARE(lines, QStringList({"重复添加。"}));
        QCOMPARE(w->tableWidget->rowCount(), 2);
        QCOMPARE(names(), QStringList({"微课-加法", "微课-减法"}));
        const SelectedLesson &first = w->dict_subject.lessons().at(0);
        QCOMPARE(first.path, QStringLiteral("/a/weike/1.html"));
        QCOMPARE(first.file_name, QStringLiteral("三年级-第一周-数学-微课-加法"));
        QCOMPARE(w->tableWidget->item(1, 1)->text(), QStringLiteral("三年级"));
        QCOMPARE(w->tableWidget->item(1, 2)->text(), QStringLiteral("第一周"));
        QCOMPARE(w->tableWidget->item(1, 3)->text(), QStringLiteral("数学"));
        QCOMPARE(int(w->tableWidget->item(1, 4)->textAlignment()), int(Qt::AlignCenter));
        // The delete button is a cell widget, and column 0 has no table item. Code that reads
        // items must therefore start at column 1, or it gets a null pointer.
        auto *button = qobject_cast<QPushButton *>(w->tableWidget->cellWidget(1, 0));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("删除"));
        QVERIFY(!w->tableWidget->item(1, 0));
        QCOMPARE(w->label->text(), QStringLiteral("欢迎使用~！"));
    }

    void two_english_editions_give_two_rows_and_review_grades_two_hyphens()
    {
        pick("四年级", "第一周", "英语", "一年级起点-微课-Unit 1", "/e/weike/1.html");
        pick("四年级", "第一周", "英语", "三年级起点-微课-Unit 1", "/e/weike/3.html");
        // Review lessons have no week. The file name keeps the empty part, which gives two hyphens
        // in a row, and the week's cell exists with empty text.
        pick("高考复习", "", "数学", "微课-复习", "/r/weike/5.html");
        QCOMPARE(w->tableWidget->rowCount(), 3);
        QVERIFY(lines.isEmpty());
        QCOMPARE(w->dict_subject.lessons().at(2).file_name, QStringLiteral("高考复习--数学-微课-复习"));
        QCOMPARE(w->tableWidget->item(2, 2)->text(), QString());
    }

    void delete_button_removes_its_own_row_data()
    {
        QTest::addColumn<int>("current");
        // In none of the rows is the current row the one to be deleted, which is row 1. A button
        // that removed the current row instead of its own would fail here.
        QTest::newRow("no current row") << -1;
        QTest::newRow("another row current") << 0;
        QTest::newRow("last row current") << 3;
    }

    void delete_button_removes_its_own_row()
    {
        QFETCH(int, current);
        for (int i = 0; i < 4; ++i)
            pick("三年级", "w", "数学", QStringLiteral("L%1").arg(i), QStringLiteral("/p/%1.html").arg(i));
        w->tableWidget->setCurrentCell(current, 1);
        w->label->setText("something");
        qobject_cast<QPushButton *>(w->tableWidget->cellWidget(1, 0))->click();
        QCOMPARE(names(), QStringList({"L0", "L2", "L3"}));
        // The table and the stored lessons are separate, so the deletion has to reach both and
        // leave them in the same order.
        QStringList map_names;
        for (const SelectedLesson &l : w->dict_subject.lessons())
            map_names << l.name;
        QCOMPARE(map_names, QStringList({"L0", "L2", "L3"}));
        QCOMPARE(w->label->text(), QStringLiteral("欢迎使用~！"));
        // The rows below moved up and their buttons still find them.
        qobject_cast<QPushButton *>(w->tableWidget->cellWidget(2, 0))->click();
        QCOMPARE(names(), QStringList({"L0", "L2"}));
        QCOMPARE(w->dict_subject.size(), 2);
    }

    void cells_cannot_be_edited()
    {
        pick("三年级", "w", "数学", "L", "/p.html");
        QCOMPARE(w->tableWidget->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void clearing()
    {
        // With nothing selected, the click must not ask for confirmation.
        w->btn_qk->click();
        QVERIFY(dialogs.shown.isEmpty());

        pick("三年级", "w", "数学", "L1", "/p1.html");
        pick("三年级", "w", "数学", "L2", "/p2.html");
        w->label->setText("link");
        // Refusing must leave the table, the stored lessons and the status line as they were; the
        // same click with a yes afterwards empties all of it.
        dialogs.yes_no_answers = {false};
        w->btn_qk->click();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("提示"));
        QCOMPARE(dialogs.shown[0].text, QStringLiteral("将清空所选课程"));
        QCOMPARE(dialogs.shown[0].parent, static_cast<QObject *>(w->btn_qk));
        QCOMPARE(w->tableWidget->rowCount(), 2);
        QCOMPARE(w->dict_subject.size(), 2);
        QCOMPARE(w->label->text(), QStringLiteral("link"));

        dialogs.yes_no_answers = {true};
        w->btn_qk->click();
        QCOMPARE(w->tableWidget->rowCount(), 0);
        QCOMPARE(w->dict_subject.size(), 0);
        QCOMPARE(w->label->text(), QStringLiteral("欢迎使用~！"));
        // Adding after clearing must start again at row 0, with no leftover rows or names from the
        // old selection.
        pick("三年级", "w", "数学", "L3", "/p3.html");
        QCOMPARE(w->tableWidget->item(0, 4)->text(), QStringLiteral("L3"));
    }

    void status_line_link_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label");
        QTest::newRow("site-relative path")
            << "/tbkt/weike/123.html"
            << "<a href=\"http://127.0.0.1:8123/tbkt/weike/123.html\">http://127.0.0.1:8123/tbkt/weike/123.html</a>";
        // The path goes into HTML twice, as an attribute and as visible text. Quote, angle
        // brackets and ampersand are escaped in both, while the apostrophe can stay because the
        // attribute uses double quotes.
        QTest::newRow("characters that need escaping")
            << "/x/a\"b<c>&'.html"
            << "<a href=\"http://127.0.0.1:8123/x/a&quot;b&lt;c&gt;&amp;'.html\">"
               "http://127.0.0.1:8123/x/a&quot;b&lt;c&gt;&amp;'.html</a>";
        QTest::newRow("shown as the page gives it, not percent-encoded")
            << "/tbkt/课程 一/第1课.html"
            << "<a href=\"http://127.0.0.1:8123/tbkt/课程 一/第1课.html\">"
               "http://127.0.0.1:8123/tbkt/课程 一/第1课.html</a>";
        const QString notice = QStringLiteral("这个课程的地址不在课程网站上，不显示链接。");
        QTest::newRow("another host") << "//evil.example/x.html" << notice;
        QTest::newRow("user info") << "@evil.example/x.html" << notice;
        QTest::newRow("absolute address") << "http://evil.example/x.html" << notice;
        QTest::newRow("no leading slash") << "x.html" << notice;
    }

    void status_line_link()
    {
        QFETCH(QString, path);
        QFETCH(QString, label);
        pick("三年级", "w", "数学", "other", "/o.html");
        pick("三年级", "w", "数学", "L", path);
        // Emits the signal a mouse click would cause, on a cell away from the name column. The
        // first lesson is there so that a link taken from the wrong row would show /o.html.
        emit w->tableWidget->itemClicked(w->tableWidget->item(1, 3));
        QCOMPARE(w->label->text(), label);
    }

    void folder_choice()
    {
        const QString start = MainKorvane::default_download_path();
        QCOMPARE(w->download_path, start);
        QVERIFY(!start.isEmpty() && start != "/");

        // Chosen folder: field and download folder follow it.
        QTemporaryDir dir;
        dialogs.folder_answers = {dir.path()};
        w->btn_dz->click();
        QCOMPARE(dialogs.last_folder_start, start);
        QCOMPARE(dialogs.shown.last().parent, static_cast<QObject *>(w->btn_dz));
        QCOMPARE(dialogs.shown.last().title, QStringLiteral("浏览"));
        QCOMPARE(w->download_path, dir.path());
        QCOMPARE(w->le_dz->text(), dir.path());

        // The next browse starts in the field's folder; cancelling keeps the field's text.
        w->le_dz->setText(dir.path() + "/typed");
        // The one scripted folder was used up above, so this browse counts as cancelled. The typed
        // folder still becomes the download folder, though it was not chosen in the dialog.
        w->btn_dz->click();
        QCOMPARE(dialogs.last_folder_start, dir.path() + "/typed");
        QCOMPARE(w->download_path, dir.path() + "/typed");
        QCOMPARE(w->le_dz->text(), dir.path() + "/typed");

        // Cancelling with an empty field falls back to the start value, never the root.
        w->le_dz->clear();
        w->btn_dz->click();
        QCOMPARE(dialogs.last_folder_start, start);
        QCOMPARE(w->download_path, start);
        // The fallback changes only download_path. The field stays empty, so its placeholder
        // remains visible.
        QVERIFY(w->le_dz->text().isEmpty());
        QCOMPARE(w->le_dz->placeholderText(), QStringLiteral("默认D盘"));
    }

    void folders_read_as_a_person_writes_them_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        const QString home = QDir::homePath();
        QTest::newRow("home") << home << "~";
        QTest::newRow("inside home") << home + "/Downloads" << "~/Downloads";
        QTest::newRow("trailing slash") << home + "/Downloads/" << "~/Downloads";
        // Comparing only the beginning of the text would turn /home/ax/y into ~x/y for the home
        // folder /home/a. The match has to end at a folder boundary.
        QTest::newRow("a sibling that shares the prefix") << home + "x/y" << home + "x/y";
        QTest::newRow("elsewhere") << "/srv/lessons" << "/srv/lessons";
    }

    void folders_read_as_a_person_writes_them()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        // Shown with the separators a person of that system writes.
        QCOMPARE(MainKorvane::display_path(path), QDir::toNativeSeparators(shown));
    }

    void default_folder_is_named()
    {
#ifdef Q_OS_WIN
        QSKIP("the placeholder names drive D: itself");
#endif
        QCOMPARE(w->le_dz->toolTip(),
                 QStringLiteral("默认保存到：") +
                     MainKorvane::display_path(MainKorvane::default_download_path()));
        // The home folder must be shortened in the tool tip too, not only in display_path's own
        // result.
        QVERIFY(!w->le_dz->toolTip().contains(QDir::homePath() + "/"));
    }

    void status_links_open_through_the_desktop()
    {
        LinkCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        QDesktopServices::setUrlHandler("http", &catcher, "open");
        QTemporaryDir dir;
        emit w->label->linkActivated(QUrl::fromLocalFile(dir.path()).toString());
        emit w->label->linkActivated("http://127.0.0.1:8123/tbkt/课程/1.html");
        // Handlers are registered for the whole process and point at the local catcher, so they
        // are removed before the checks, which may leave the function early.
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(catcher.opened.size(), 2);
        QCOMPARE(catcher.opened[0].toLocalFile(), dir.path());
        QCOMPARE(catcher.opened[1].path(), QStringLiteral("/tbkt/课程/1.html"));
        // With the label's own link opening switched off, a link is opened once, by the window.
        // Having both on would open it twice.
        QVERIFY(!w->label->openExternalLinks());
    }

private:
    // Takes UTF-8 literals for the three headings and adds the lesson through the shared fixture.
    // The order of its arguments differs from that of add_lesson, which wants name and path first.
    void pick(const char *grade, const char *week, const char *subject, const QString &name,
              const QString &path)
    {
        add_lesson(*w, name, path, QString::fromUtf8(grade), QString::fromUtf8(week),
                   QString::fromUtf8(subject));
    }

    QStringList names() const
    {
        QStringList out;
        for (int r = 0; r < w->tableWidget->rowCount(); ++r)
            out << w->tableWidget->item(r, 4)->text();
        return out;
    }

    QStringList lines;
    ScriptedDialogs dialogs;
    // Declared after dialogs and so destroyed before it: the window holds a pointer to that
    // object.
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
