#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/soak_site.h"
#include "net/transfer.h"
#include "tree_fixture.h"

using namespace tree_fixture;

// One long batch with transient time-outs spread through it: every lesson must come
// out whole, in the record, and with nothing left over.
class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void thirty_lessons_with_transient_timeouts()
    {
        FakeSite site;
        QVERIFY(site.start());
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        net::Limits limits;
        limits.connect_timeout_ms = 1000;
        limits.stall_ms = 150;
        net::set_limits(limits);
        const SoakPlan plan = serve_soak(site, 20240611);
        QVERIFY(plan.stalled.size() > 30);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QStringList lines;
        set_console_sink([&lines](const QString &l) { lines << l; });
        ScriptedDialogs dialogs;
        MainKorvane w;
        w.set_dialogs(&dialogs);
        w.download_path = tmp.path();
        w.grade_name = QStringLiteral("七年级");
        w.week_name = QStringLiteral("第三周");
        w.subject_name = QStringLiteral("物理");
        for (const SoakLesson &l : plan.lessons) w.down_subject(l.id, l.page_path);
        w.btn_down->click();
        set_console_sink({});

        QCOMPARE(dialogs.texts("information"), QStringList());
        QByteArray record;
        for (const SoakLesson &l : plan.lessons) {
            const QString name = QStringLiteral("七年级-第三周-物理-") + l.id;
            QVERIFY2(read_file(tmp.path() + "/七年级/" + name + ".mp4") == l.joined,
                     qPrintable(l.id));
            record += (name + l.id + "\n").toUtf8();
        }
        QCOMPARE(read_file(tmp.path() + "/ydown.txt"), record);
        QVERIFY(!QFile::exists(tmp.path() + "/七年级/log.txt"));
        QCOMPARE(entries(tmp.path() + "/cache"), QStringList());
        QCOMPARE(entries(tmp.path() + "/七年级").size(), plan.lessons.size());

        // Every planned stall was waited out and retried.
        int second_stalls = 0;
        for (const auto &s : plan.stalled) {
            QVERIFY2(site.hits(s.first) >= s.second + 1, qPrintable(s.first));
            second_stalls += s.second == 2;
        }
        QVERIFY(lines.count(QStringLiteral("Reloading for 1 time")) >= second_stalls);
    }
};

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
