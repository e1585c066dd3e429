// The first start as a menu launch sees it: the demo site started when nothing answers,
// and the course site's address named and changed from the page box.
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/app_settings.h"
#include "app/demo_launcher.h"
#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"
#include "fakesite/scripted_dialogs.h"
#include "site/course_site.h"

namespace {

// An address where nothing listens now.
QString silent_address()
{
    FakeSite gone;
    if (!gone.start()) return QString();
    const QString address = gone.base_url();
    gone.stop();
    return address;
}

const QString grade_one_page = QStringLiteral("/tbkt/tbktxx11/index.html");

}  // namespace

class TestFirstStart : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        address = silent_address();
        QVERIFY(!address.isEmpty());
        // The address in force is the demo site's, as the built-in one is on a first start.
        qputenv("KORVANE_BASE_URL", address.toUtf8());
        site::set_saved_base_url(QString());
        lines.clear();
        set_console_sink([this](const QString &line) { lines << line; });
        settings_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(settings_dir->isValid());
        settings = std::make_unique<AppSettings>(settings_dir->filePath("korvane.conf"));
        dialogs = ScriptedDialogs();
        w = std::make_unique<MainKorvane>();
        w->set_dialogs(&dialogs);
        w->set_settings(settings.get());
        w->demo_site().set_address(address);
        w->demo_site().set_program(DemoLauncher::find_program(QStringLiteral(KORVANE_BUILD_DIR)));
    }

    void cleanup()
    {
        w.reset();
        set_console_sink({});
        qunsetenv("KORVANE_BASE_URL");
        site::set_saved_base_url(QString());
    }

    void demo_site_started_when_silent_and_stopped_on_exit()
    {
        QCOMPARE(w->demo_site().program(),
                 QStringLiteral(KORVANE_BUILD_DIR "/tools/korvane-demo-site"));
        w->radio_1->click();
        QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.texts("information").join('|')));
        // The grade page came from the demo site: its weeks fill the list.
        QVERIFY2(w->combox_date->count() > 10, qPrintable(QString::number(w->combox_date->count())));
        const QString started = QStringLiteral("课程网站没有应答，已启动自带的演示课程网站 ") + address;
        QVERIFY2(lines.contains(started), qPrintable(lines.join('\n')));
        QCOMPARE(w->label->text(), started);
        QVERIFY(w->demo_site().running());

        w.reset();
        QVERIFY(lines.contains(QStringLiteral("已停止自带的演示课程网站。")));
        DemoLauncher probe;
        probe.set_address(address);
        QVERIFY(!probe.answering());
    }

    void site_that_answers_is_left_alone()
    {
        FakeSite own;
        QVERIFY(own.start(QUrl(address).port()));
        own.set_page(grade_one_page, pages::grade_page({"第一周"}));
        w->radio_1->click();
        QCOMPARE(w->combox_date->count(), 2);
        QVERIFY(!w->demo_site().running());
        QVERIFY(lines.filter(QStringLiteral("演示课程网站")).isEmpty());
        QCOMPARE(own.hits(grade_one_page), 1);
    }

    void demo_site_missing_is_said_and_the_box_names_the_address()
    {
        w->demo_site().set_program(QStringLiteral("/nonexistent/korvane-demo-site"));
        w->radio_1->click();
        QVERIFY2(lines.contains(QStringLiteral(
                     "课程网站没有应答，自带的演示课程网站没能启动：找不到 korvane-demo-site")),
                 qPrintable(lines.join('\n')));
        QCOMPARE(dialogs.texts("information"), QStringList({"无法连接课程网站，请检查网络后重试。"}));
        QCOMPARE(dialogs.shown[0].informative, QStringLiteral("尝试的地址：") + address + grade_one_page);
        QCOMPARE(dialogs.shown[0].other, QStringLiteral("更改网站地址…"));
        QCOMPARE(w->grade_id, 0);
        // Tried once: the next click only fails, with no second attempt.
        w->radio_2->click();
        QCOMPARE(lines.filter(QStringLiteral("演示课程网站")).size(), 1);
    }

    void address_changed_from_the_failure_box_data()
    {
        QTest::addColumn<bool>("environment");  // KORVANE_BASE_URL names the silent address
        QTest::newRow("saved and used at once") << false;
        QTest::newRow("saved; KORVANE_BASE_URL still wins this run") << true;
    }

    void address_changed_from_the_failure_box()
    {
        QFETCH(bool, environment);
        FakeSite other;
        QVERIFY(other.start());
        other.set_page(grade_one_page, pages::grade_page({"第一周", "第二周"}));
        // Not the demo site's address: nothing is started there.
        w->demo_site().set_address(QStringLiteral("http://127.0.0.1:1"));
        if (!environment) {
            qunsetenv("KORVANE_BASE_URL");
            site::set_saved_base_url(address);
        }
        dialogs.other_answers = {true};
        // A first answer that is no base address is refused, and asked again.
        dialogs.input_answers = {other.base_url() + "/", " " + other.base_url() + " "};

        w->radio_1->click();

        QCOMPARE(dialogs.texts("input").size(), 2);
        QCOMPARE(dialogs.shown[1].informative, address);  // the dialog starts from the address
        QVERIFY(dialogs.texts("information")[1].contains(QStringLiteral("不是有效的网站地址")));
        QCOMPARE(AppSettings(settings_dir->filePath("korvane.conf")).site(), other.base_url());
        if (environment) {
            QCOMPARE(site::base_url(), address);
            QCOMPARE(w->grade_id, 0);
            QCOMPARE(other.hits(grade_one_page), 0);
            QVERIFY(w->label->text().contains(QStringLiteral("KORVANE_BASE_URL")));
        } else {
            // The same grade, read from the new address.
            QCOMPARE(site::base_url(), other.base_url());
            QCOMPARE(other.hits(grade_one_page), 1);
            QCOMPARE(w->grade_id, 1);
            QVERIFY(w->radio_1->isChecked());
            QCOMPARE(w->combox_date->count(), 3);
        }
    }

private:
    QString address;
    QStringList lines;
    std::unique_ptr<QTemporaryDir> settings_dir;
    std::unique_ptr<AppSettings> settings;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestFirstStart)
#include "tst_first_start.moc"
