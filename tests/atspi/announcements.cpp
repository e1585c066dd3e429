// What a screen reader is told while a batch runs, heard in-process on a live accessibility
// bus (on_private_desktop.sh gives it one): Qt sends no accessibility event without it.
#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/pages.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "net/limits.h"
#include "window_fixture.h"

namespace {

struct Told {
    QAccessible::Event type;
    QAccessible::Role role;
    QString name;
    QString description;
    qint64 at_ms;
};
QVector<Told> told;
QElapsedTimer clock_of_run;

void hear(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    if (!iface) return;
    // A notification that appears is what a screen reader speaks away from the focus.
    const bool notice =
        event->type() == QAccessible::ObjectShow && iface->role() == QAccessible::Notification;
    if (event->type() != QAccessible::NameChanged &&
        event->type() != QAccessible::DescriptionChanged && !notice)
        return;
    told.append({event->type(), iface->role(), iface->text(QAccessible::Name),
                 iface->text(QAccessible::Description), clock_of_run.elapsed()});
}

// The status line's announcements, in order.
QVector<Told> status_told(QLabel *label)
{
    QVector<Told> found;
    QAccessibleInterface *line = QAccessible::queryAccessibleInterface(label);
    for (const Told &t : told)
        if (t.type == QAccessible::NameChanged && t.role == line->role() &&
            t.name != QStringLiteral("停止下载") && t.name != QStringLiteral("开始下载"))
            found << t;
    return found;
}

// The notifications shown, in order.
QStringList notices()
{
    QStringList found;
    for (const Told &t : told)
        if (t.type == QAccessible::ObjectShow) found << t.name;
    return found;
}

QStringList names(const QVector<Told> &list)
{
    QStringList n;
    for (const Told &t : list) n << t.name;
    return n;
}

}  // namespace

class TestAnnouncements : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(window_reads(site));
        set_console_sink([](const QString &) {});
        clock_of_run.start();
        // The accessibility bus comes up when asked; Qt's bridge, started first, joins it as it
        // appears (one started with the bus up registers before it is connected).
        QVERIFY(!QAccessible::isActive());
        QDBusMessage ask = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                          "org.a11y.Bus", "GetAddress");
        const QDBusMessage answer = QDBusConnection::sessionBus().call(ask, QDBus::Block, 20000);
        QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);
        QAccessible::installUpdateHandler(hear);
        net::Limits l = net::limits();
        l.stall_seconds = 30;
        net::set_limits(l);
    }

    void init()
    {
        root.reset(new QTemporaryDir);
        QVERIFY(root->isValid());
        w = scripted_window(dialogs, root->path());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        told.clear();
    }

    void cleanup() { w.reset(); }

    // A failure is told at once, with the lesson it hit, though progress was told just
    // before; progress of the next lesson waits; the summary comes at once.
    void failure_and_summary_told_at_once()
    {
        const ServedLesson fine = serve_lesson(site, "F1", 2);
        const ServedLesson broken = serve_lesson(site, "F2", 2);
        site.set_page(broken.page_path, "<html><body>no player here</body></html>");
        const ServedLesson last = serve_lesson(site, "F3", 2);
        add_lesson(*w, "微课-F2", broken.page_path);
        add_lesson(*w, "微课-F1", fine.page_path);
        add_lesson(*w, "微课-F3", last.page_path);

        QElapsedTimer batch;
        batch.start();
        w->btn_down->click();
        const qint64 took_ms = batch.elapsed();

        const QStringList heard = names(status_told(w->label));
        QVERIFY2(heard.size() >= 3, qPrintable(heard.join('|')));
        QVERIFY2(heard[0].startsWith(QStringLiteral("正在下载 1/3")), qPrintable(heard[0]));
        QCOMPARE(heard[1], QStringLiteral("下载失败：微课-F2：课程页面中没有视频地址"));
        QVERIFY2(heard.last().startsWith(QStringLiteral("下载结束：已下载 2 个")),
                 qPrintable(heard.last()));
        // The other lessons' progress waits for its 30 s (a slow machine may reach them).
        QVERIFY2(heard.filter(QStringLiteral("正在下载")).size() <= 1 + took_ms / 30000,
                 qPrintable(heard.join('|')));
        // Each is also a notification, the same text in the same order.
        QCOMPARE(notices(), heard);
        // Each row's state is told as it changes: its progress, then its outcome.
        QStringList rows;
        for (const Told &t : told)
            if (t.type == QAccessible::DescriptionChanged &&
                t.name.startsWith(QStringLiteral("微课-F1")))
                rows << t.description;
        QVERIFY2(rows.contains(QStringLiteral("正在下载 第 2/2 个分段")),
                 qPrintable(rows.join('|')));
        QCOMPARE(rows.last(), QStringLiteral("可能不完整：文件无法读取为视频"));
        bool failure_told = false;
        for (const Told &t : told)
            failure_told |= t.type == QAccessible::DescriptionChanged &&
                            t.name.startsWith(QStringLiteral("微课-F2")) &&
                            t.description == QStringLiteral("失败：课程页面中没有视频地址");
        QVERIFY(failure_told);
    }

    // The week taken with an arrow key in the closed list is told at once; one set while
    // the list has no focus is not.
    void week_by_arrow_keys_told()
    {
        site.set_page("/tbkt/tbktxx31/index.html", pages::grade_page({"第一周", "第二周"}));
        site.set_page("/tbkt/tbktxx32/index.html", pages::week_page({}));
        w->radio_3->click();
        w->activateWindow();
        w->combox_date->setFocus();
        QTRY_VERIFY(w->combox_date->hasFocus());
        told.clear();
        for (int week = 1; week <= 2; ++week) {
            QTest::keyClick(w->combox_date, Qt::Key_Down);
            QTRY_VERIFY_WITH_TIMEOUT(!w->page_busy() && w->combox_index == week, 10000);
        }
        QCOMPARE(w->week_name, QStringLiteral("第二周"));
        QCOMPARE(notices(), QStringList({"第一周", "第二周"}));
        w->radio_3->setFocus();
        QTRY_VERIFY(w->radio_3->hasFocus());
        told.clear();
        w->combox_date->setCurrentIndex(1);
        QVERIFY2(!notices().contains("第一周"), qPrintable(notices().join('|')));
    }

    // A hold is shown again each second; it is told when it begins, not at every showing.
    void hold_told_once()
    {
        const ServedLesson lesson = serve_lesson(site, "H1", 2);
        add_lesson(*w, "微课-H1", lesson.page_path);
        const int port = site.port();
        site.stop();
        QTimer back;
        back.setSingleShot(true);
        connect(&back, &QTimer::timeout, this, [this, port] { QVERIFY(site.start(port)); });
        back.start(3500);
        w->btn_down->click();
        QVERIFY(site.port() == port);

        const QStringList holds =
            notices().filter(QStringLiteral("网络中断，等待恢复…（已等待 0 分钟）"));
        QCOMPARE(holds.size(), 1);
        QVERIFY2(notices().last().startsWith(QStringLiteral("下载结束：已下载 1 个")),
                 qPrintable(notices().join('|')));
    }

    // Progress is told again once its interval has passed (30 s unless set), not before.
    void progress_told_at_its_interval()
    {
        const qint64 interval_ms = 3000;
        w->set_progress_announce_interval(interval_ms);
        const ServedLesson slow = serve_lesson(site, "S1", 3);
        Reply late;
        const int size = slow.joined.size() / 3;  // the three segments are of one size
        late.body = slow.joined.mid(size, size);
        late.delay_ms = interval_ms + 500;
        late.content_type = "video/mp2t";
        site.set(slow.segments[1], late);
        add_lesson(*w, "微课-S1", slow.page_path);

        w->btn_down->click();

        const QVector<Told> heard = status_told(w->label);
        QVector<Told> progress;
        for (const Told &t : heard)
            if (t.name.startsWith(QStringLiteral("正在下载"))) progress << t;
        QVERIFY2(progress.size() >= 2, qPrintable(names(heard).join('|')));
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY2(progress[i].at_ms - progress[i - 1].at_ms >= interval_ms,
                     qPrintable(QString::number(progress[i].at_ms - progress[i - 1].at_ms)));
        QVERIFY(heard.last().name.startsWith(QStringLiteral("下载结束")));
    }

private:
    FakeSite site;
    ScriptedDialogs dialogs;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestAnnouncements)
#include "announcements.moc"
