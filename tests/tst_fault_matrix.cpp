#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"
#include "fakesite/raw_server.h"
#include "fakesite/scripted_dialogs.h"
#include "net/transfer.h"
#include "tree_fixture.h"

using namespace tree_fixture;

namespace {

const QString grade = QStringLiteral("三年级");
const QString box = QStringLiteral("抱歉没找到下载链接。");
const QByteArray seed_record = "old-lesson-X17\n";
const QByteArray seed_log = QStringLiteral("OLD17：下载失败\n").toUtf8();
const QByteArray older_bad = "an older copy of the lesson";
constexpr int stall_limit_ms = 300;
constexpr int page_cap = 64 * 1024;
constexpr int server_hold_ms = 1500;  // a stalled handler gives up after this

QString file_name(const QString &id) { return grade + QStringLiteral("-第一周-数学-微课-") + id; }

QStringList retry_lines(int timed_out_attempts)
{
    QStringList lines;
    for (int k = 1; k < qMin(timed_out_attempts, 6); ++k)
        lines << (k == 1 ? QStringLiteral("Reloading for 1 time")
                         : QStringLiteral("Reloading for %1 times").arg(k));
    return lines;
}

// Pads a body past the page cap without changing what it means.
QByteArray oversized(const QByteArray &body, bool playlist)
{
    QByteArray pad;
    while (pad.size() <= page_cap)
        pad += playlist ? QByteArray("#X-PAD:") + QByteArray(120, 'p') + '\n'
                        : QByteArray("<!--") + QByteArray(120, 'p') + "-->\n";
    if (!playlist) return pad + body;
    // A playlist must begin with its tag; comments may follow anywhere.
    return body.left(8) + pad + body.mid(8);
}

// One lesson on the fake site whose parts a row can replace.
struct Lesson {
    QString id, page, playlist;
    QStringList segments;      // paths
    QList<QByteArray> bodies;  // segment bytes
    QStringList uris;          // as the playlist writes them
    QString stream;            // what the lesson page names

    QByteArray joined() const
    {
        QByteArray all;
        for (const QByteArray &b : bodies) all += b;
        return all;
    }
    QByteArray playlist_text() const { return pages::media_playlist(uris); }
};

Lesson make_lesson(FakeSite &site, const QString &id)
{
    Lesson l;
    l.id = id;
    l.page = QStringLiteral("/tbkt/weike/%1.html").arg(id);
    l.playlist = QStringLiteral("/hls/%1/index.m3u8").arg(id);
    l.stream = site.url(l.playlist);
    for (int i = 0; i < 3; ++i) {
        l.segments << QStringLiteral("/hls/%1/seg%2.ts").arg(id).arg(i);
        l.uris << QStringLiteral("seg%1.ts").arg(i);
        QByteArray b(1500, '\0');
        for (int k = 0; k < b.size(); ++k) b[k] = char((k * 13 + i * 5 + id.size()) & 0xff);
        l.bodies << (id + QStringLiteral("#%1|").arg(i)).toUtf8() + b;
    }
    return l;
}

void publish(FakeSite &site, const Lesson &l)
{
    for (int i = 0; i < l.segments.size(); ++i)
        site.set_file(l.segments[i], l.bodies[i], "video/mp2t");
    site.set_file(l.playlist, l.playlist_text(), "application/vnd.apple.mpegurl");
    site.set_page(l.page, pages::lesson_page(l.stream));
}

Reply plain(int status, const QByteArray &location = {})
{
    Reply r;
    r.status = status;
    r.body = status >= 400 ? "error page" : "";
    r.content_type = "text/plain";
    r.location = location;
    return r;
}

// The reply that plays one fault, built from the good body at that place.
Reply faulty(const QString &fault, const QByteArray &good, const QByteArray &type,
             const QString &self_url, int stalls)
{
    Reply r;
    r.body = good;
    r.content_type = type;
    r.stall_ms = server_hold_ms;
    if (fault == "stall before headers") r.stall_first = stalls;
    if (fault == "stall mid-body") r.stall_mid_body = qMin(64, good.size() / 2);
    if (fault == "slow drip") r.drip_ms = 2 * stall_limit_ms + 100;
    if (fault == "404") r = plain(404);
    if (fault == "500") r = plain(500);
    if (fault == "body shorter than announced") r.cut_at = good.size() / 2;
    if (fault == "redirect loop") r = plain(302, self_url.toUtf8());
    if (fault == "redirect to file://") r = plain(302, "file:///etc/hostname");
    if (fault.startsWith("over the size cap")) r.body = oversized(good, type.contains("mpegurl"));
    r.chunked = fault.endsWith("chunked");  // no length announced to stop it early
    return r;
}

}  // namespace

class TestFaultMatrix : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(site.start());
        QVERIFY(raw.start());
        raw.set_preamble("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n#EXTM3U\n<html>");
        dead_port = RawServer::closed_port();
        QVERIFY(dead_port > 0);
        net::Limits l;
        l.connect_timeout_ms = 1000;
        l.stall_ms = stall_limit_ms;
        l.max_page_bytes = page_cap;
        // Nothing listening is a site out of reach: waited for briefly, then a failure.
        l.outage_first_pause_ms = 20;
        l.outage_longest_pause_ms = 50;
        l.outage_give_up_ms = 200;
        net::set_limits(l);
    }

    void init()
    {
        use_base(site.base_url());
        parent.reset(new QTemporaryDir);
        QVERIFY(parent->isValid());
        root = parent->path() + QStringLiteral("/downloads");
        QVERIFY(write_file(root + "/ydown.txt", seed_record));
        QVERIFY(write_file(root + "/" + grade + "/log.txt", seed_log));
        QVERIFY(write_file(root + "/" + grade + "/" + file_name("BAD") + ".mp4", older_bad));
        QVERIFY(write_file(root + "/" + grade + "/older.mp4", "older lesson"));
        lines.clear();
        set_console_sink([this](const QString &l) { lines << l; });
        site.reset_counters();
        dialogs = ScriptedDialogs();
        w = std::make_unique<MainKorvane>();
        w->set_dialogs(&dialogs);
        w->download_path = root;
    }

    void cleanup()
    {
        w.reset();
        set_console_sink({});
        use_base(site.base_url());
    }

    void fault_matrix_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("stalls");
        QTest::addColumn<QString>("outcome");  // page box, lesson box, time-out, finished
        const QStringList faults = {"stall before headers",
                                    "stall mid-body",
                                    "slow drip",
                                    "connection reset",
                                    "nothing listening",
                                    "404",
                                    "500",
                                    "body shorter than announced",
                                    "redirect loop",
                                    "redirect to file://",
                                    "over the size cap",
                                    "over the size cap, chunked"};
        const QStringList timeouts = faults.mid(0, 3);
        for (const QString place :
             {"grade page", "week page", "lesson page", "playlist", "segment"})
            for (const QString &fault : faults) {
                QString outcome = place.endsWith("page") && !place.startsWith("lesson")
                                      ? "page box"
                                      : "lesson box";
                // An error page is still a page: read, it offers nothing.
                if (outcome == "page box" && (fault == "404" || fault == "500"))
                    outcome = "page read";
                int stalls = 1;
                if (place == "segment" && timeouts.contains(fault)) {
                    outcome = "time-out";  // every one of the six attempts stalls
                    stalls = 6;
                }
                if (place == "segment" && fault.startsWith("over the size cap"))
                    outcome = "finished";  // the cap guards pages, not media
                QTest::addRow("%s / %s", qPrintable(place), qPrintable(fault))
                    << place << fault << stalls << outcome;
            }
        for (int stalls : {1, 2, 5})
            QTest::addRow("segment / stall before headers on %d attempt(s), then success", stalls)
                << "segment"
                << "stall before headers" << stalls << "finished";
    }

    void fault_matrix()
    {
        QFETCH(QString, place);
        QFETCH(QString, fault);
        QFETCH(int, stalls);
        QFETCH(QString, outcome);
        const QMap<QString, QByteArray> before = snapshot(root);
        QMap<QString, QByteArray> expected = before;

        if (outcome == "page read") {
            if (place == "grade page")
                grade_page_read(fault);
            else
                week_page_read(fault);
            if (QTest::currentTestFailed()) return;
            QVERIFY(dialogs.shown.isEmpty());
        } else if (outcome == "page box") {
            if (place == "grade page")
                grade_page_fails(fault);
            else
                week_page_fails(fault);
            if (QTest::currentTestFailed()) return;
            QCOMPARE(dialogs.shown.size(), 1);
            QCOMPARE(dialogs.shown[0].title, QStringLiteral("提示"));
            QCOMPARE(dialogs.shown[0].text, page_box_text(fault));
        } else {
            Lesson bad;
            lesson_batch(place, fault, stalls, bad);
            if (QTest::currentTestFailed()) return;
            const Lesson good = make_lesson(site, "GOOD");
            const QString dir = grade + "/";
            QByteArray record = seed_record;
            if (outcome == "finished") {
                expected[dir + file_name("BAD") + ".mp4"] = bad.joined();
                record += (file_name("BAD") + "BAD\n").toUtf8();
            }
            if (outcome == "time-out")
                expected[dir + "log.txt"] = seed_log + QStringLiteral("BAD：下载失败\n").toUtf8();
            expected[dir + file_name("GOOD") + ".mp4"] = good.joined();
            expected["ydown.txt"] = record + (file_name("GOOD") + "GOOD\n").toUtf8();

            const QStringList boxes = outcome == "lesson box" ? QStringList{box} : QStringList{};
            QCOMPARE(dialogs.texts("information"), boxes);
            for (const auto &shown : dialogs.shown)
                QCOMPARE(shown.parent, static_cast<QObject *>(w->btn_down));
            QStringList retries = lines.filter(QStringLiteral("Reloading for"));
            QCOMPARE(retries, retry_lines(outcome == "lesson box" ? 0 : stalls));
            QVERIFY(w->btn_down->isEnabled());
        }
        // The tree holds exactly what the outcome promises, old files byte for byte.
        const QMap<QString, QByteArray> after = snapshot(root, "cache");
        QCOMPARE(after.keys(), expected.keys());
        for (const QString &file : expected.keys())
            QVERIFY2(after[file] == expected[file], qPrintable(file + " differs"));
        QCOMPARE(misplaced(root, {"", "cache", grade}), QStringList());
        QCOMPARE(entries(parent->path()), QStringList({"downloads"}));
    }

private:
    void use_base(const QString &base) { qputenv("KORVANE_BASE_URL", base.toUtf8()); }

    // The address a connection fault sends a request to, or empty for a served fault.
    QString broken_base(const QString &fault) const
    {
        if (fault == "connection reset") return raw.base_url();
        if (fault == "nothing listening")
            return QStringLiteral("http://127.0.0.1:%1").arg(dead_port);
        return QString();
    }

    void set_fault(const QString &path, const QString &fault, const QByteArray &good,
                   const QByteArray &type, int stalls)
    {
        site.set(path, faulty(fault, good, type, site.url(path), stalls));
    }

    // The page box names what went wrong.
    static QString page_box_text(const QString &fault)
    {
        if (fault == "nothing listening") return QStringLiteral("无法连接课程网站，请检查网络后重试。");
        QString reason = QStringLiteral("服务器无响应（超时）");
        if (fault == "connection reset" || fault == "body shorter than announced")
            reason = QStringLiteral("连接中断，数据没有收全");
        if (fault == "redirect loop") reason = QStringLiteral("服务器转向的地址有误");
        if (fault == "redirect to file://") reason = QStringLiteral("地址无效");
        if (fault.startsWith("over the size cap")) reason = QStringLiteral("服务器发来的数据太大");
        return QStringLiteral("课程网站的页面没有读取成功：%1。请稍后重试。").arg(reason);
    }

    void grade_page_read(const QString &fault)
    {
        site.set_page("/tbkt/tbktxx21/index.html", pages::grade_page({"w1", "w2"}));
        w->radio_2->click();
        set_fault("/tbkt/tbktxx41/index.html", fault, pages::grade_page({"x1"}), "text/html", 1);
        w->radio_4->click();
        QCOMPARE(w->grade_id, 4);
        QCOMPARE(w->combox_date->count(), 1);
        QCOMPARE(w->week_name, QStringLiteral("请选择"));
    }

    void week_page_read(const QString &fault)
    {
        site.set_page("/tbkt/tbktxx61/index.html", pages::grade_page({"w1", "w2", "w3"}));
        const auto yuwen = pages::subject("yuwen1", {{"课", "/tbkt/weike/y.html"}});
        site.set_page("/tbkt/tbktxx62/index.html", pages::week_page({yuwen}));
        w->radio_6->click();
        w->combox_date->setCurrentIndex(2);
        set_fault("/tbkt/tbktxx63/index.html", fault, pages::week_page({yuwen}), "text/html", 1);
        w->combox_date->setCurrentIndex(3);
        QCOMPARE(w->combox_index, 3);
        QCOMPARE(w->week_name, QStringLiteral("w3"));
        QVERIFY(w->subject.tags().isEmpty());
        QVERIFY(!w->btn_yw->isEnabled());
    }

    void grade_page_fails(const QString &fault)
    {
        site.set_page("/tbkt/tbktxx21/index.html", pages::grade_page({"w1", "w2"}));
        w->radio_2->click();
        QVERIFY(dialogs.shown.isEmpty());
        const QString path = "/tbkt/tbktxx41/index.html";
        const QString elsewhere = broken_base(fault);
        if (!elsewhere.isEmpty())
            use_base(elsewhere);
        else
            set_fault(path, fault, pages::grade_page({"x1", "x2", "x3"}), "text/html", 1);
        w->radio_4->click();
        QCOMPARE(w->grade_id, 2);
        QCOMPARE(w->grade_name, QStringLiteral("二年级"));
        QVERIFY(w->radio_2->isChecked());
        QCOMPARE(w->combox_date->count(), 3);
        QCOMPARE(w->combox_date->itemText(2), QStringLiteral("w2"));
        QCOMPARE(w->combox_index, 0);
        QCOMPARE(w->week_name, QStringLiteral("请选择"));
    }

    void week_page_fails(const QString &fault)
    {
        site.set_page("/tbkt/tbktxx61/index.html", pages::grade_page({"w1", "w2", "w3"}));
        const auto yuwen = pages::subject("yuwen1", {{"课", "/tbkt/weike/y.html"}});
        site.set_page("/tbkt/tbktxx62/index.html", pages::week_page({yuwen}));
        w->radio_6->click();
        w->combox_date->setCurrentIndex(2);
        QVERIFY(dialogs.shown.isEmpty());
        const QString elsewhere = broken_base(fault);
        if (!elsewhere.isEmpty())
            use_base(elsewhere);
        else
            set_fault("/tbkt/tbktxx63/index.html", fault,
                      pages::week_page({pages::subject("shuxue1", {{"课", "/x.html"}})}),
                      "text/html", 1);
        w->combox_date->setCurrentIndex(3);
        QCOMPARE(w->combox_date->currentIndex(), 2);
        QCOMPARE(w->combox_index, 2);
        QCOMPARE(w->week_name, QStringLiteral("w2"));
        QCOMPARE(w->subject.tags(), QStringList({"yuwen1"}));
        QVERIFY(w->btn_yw->isEnabled());
        QVERIFY(!w->btn_sx->isEnabled());
    }

    // Runs a batch of the faulty lesson BAD, then GOOD; bad is BAD as it was served.
    void lesson_batch(const QString &place, const QString &fault, int stalls, Lesson &bad)
    {
        bad = make_lesson(site, "BAD");
        publish(site, make_lesson(site, "GOOD"));
        const QString elsewhere = broken_base(fault);
        const QString seg1 = "/hls/BAD/seg1.ts";
        if (!elsewhere.isEmpty() && place == "playlist") bad.stream = elsewhere + bad.playlist;
        if (!elsewhere.isEmpty() && place == "segment") bad.uris[1] = elsewhere + seg1;
        publish(site, bad);
        if (elsewhere.isEmpty()) {
            if (place == "lesson page")
                set_fault(bad.page, fault, pages::lesson_page(bad.stream), "text/html", stalls);
            if (place == "playlist")
                set_fault(bad.playlist, fault, bad.playlist_text(), "application/vnd.apple.mpegurl",
                          stalls);
            if (place == "segment") {
                const Reply r = faulty(fault, bad.bodies[1], "video/mp2t", site.url(seg1), stalls);
                site.set(seg1, r);
                if (r.status == 200) bad.bodies[1] = r.body;  // what a finished lesson holds
            }
        } else if (place == "lesson page") {
            // Chosen while that site was in force, so its page comes from there; the next
            // lesson is chosen on the site again.
            use_base(elsewhere);
        }

        w->grade_name = grade;
        w->week_name = QStringLiteral("第一周");
        w->subject_name = QStringLiteral("数学");
        w->down_subject("微课-BAD", bad.page);
        use_base(site.base_url());
        w->down_subject("微课-GOOD", "/tbkt/weike/GOOD.html");
        const int resets_before = raw.requests();
        w->btn_down->click();
        if (place == "segment" && fault == "stall before headers")
            QCOMPARE(site.hits(seg1), qMin(stalls + 1, 6));
        if (fault == "connection reset") QVERIFY(raw.requests() > resets_before);
    }

    FakeSite site;
    RawServer raw;
    int dead_port = 0;
    std::unique_ptr<QTemporaryDir> parent;
    QString root;
    QStringList lines;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestFaultMatrix)
#include "tst_fault_matrix.moc"
