#include <QtTest>

#include "base/download_error.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/scripted_dialogs.h"

using namespace download_fixture;

Q_DECLARE_METATYPE(Dialogs::Answer)

class TestDuplicatePolicy : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exist_id_data();
    void exist_id();
    void exist_id_without_root();
    void duplicate_policy_data();
    void duplicate_policy();

private:
    FakeSite site;
};

void TestDuplicatePolicy::initTestCase()
{
    net::global_init();
    QVERIFY(site.start());
}

void TestDuplicatePolicy::init() { begin_case(); }

void TestDuplicatePolicy::cleanup() { end_case(); }

void TestDuplicatePolicy::exist_id_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("expected");

    QTest::newRow("absent record") << false << QByteArray() << "id1" << false;
    QTest::newRow("recorded") << true << QByteArray("lessonid1\n") << "id1" << true;
    QTest::newRow("not recorded") << true << QByteArray("lessonid1\n") << "id2" << false;
    QTest::newRow("inside a longer id") << true << QByteArray("lessonabc123\n") << "bc12" << true;
    QTest::newRow("inside a file name")
        << true << QStringLiteral("三年级-第1周-语文x9ab\n").toUtf8() << QStringLiteral("第1周")
        << true;
    QTest::newRow("case differs") << true << QByteArray("lessonABC\n") << "abc" << false;
    QTest::newRow("empty id, empty record") << true << QByteArray() << "" << true;
    QTest::newRow("empty id") << true << QByteArray("x\n") << "" << true;
    QTest::newRow("invalid UTF-8 elsewhere")
        << true << QByteArray("\xff\xfe\xc3(broken\nlessonid7\n") << "id7" << true;
    QTest::newRow("invalid UTF-8, not recorded")
        << true << QByteArray("\xc3\x28lessonid7\n") << "id8" << false;
}

void TestDuplicatePolicy::exist_id()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, record);
    QFETCH(QString, id);
    QFETCH(bool, expected);

    QDir().mkpath(root);
    if (present) write_file(root + "/ydown.txt", record);
    DownM3u8 d(root);
    QCOMPARE(d.exist_id(id), expected);
    QCOMPARE(read_file(root + "/ydown.txt"), record);  // created empty when absent
}

void TestDuplicatePolicy::exist_id_without_root()
{
    DownM3u8 d(root);
    QVERIFY_EXCEPTION_THROWN(d.exist_id("id"), DownloadError);
    QVERIFY(!QFileInfo::exists(root));
}

void TestDuplicatePolicy::duplicate_policy_data()
{
    using A = Dialogs::Answer;
    QTest::addColumn<QList<Dialogs::Answer>>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("notices");  // notice and start lines, in order
    QTest::addColumn<QString>("outcomes");     // per lesson: Downloaded or Skipped
    QTest::addColumn<int>("sticky");

    const QString skip1 = "跳过已下载：N1", skip3 = "跳过已下载：N3";
    const QString again1 = "重复下载：N1", again3 = "重复下载：N3";
    const QString start1 = "开始下载:\nN1", start2 = "开始下载:\nN2", start3 = "开始下载:\nN3";
    QTest::newRow("YesToAll skips every recorded lesson")
        << QList<A>{A::yes_to_all} << QStringList{"N1"} << QStringList{skip1, start2, skip3}
        << "SDS" << 1;
    QTest::newRow("Yes skips one lesson") << QList<A>{A::yes, A::yes} << QStringList{"N1", "N3"}
                                          << QStringList{skip1, start2, skip3} << "SDS" << 0;
    QTest::newRow("No fetches one lesson again")
        << QList<A>{A::no, A::no} << QStringList{"N1", "N3"}
        << QStringList{again1, start1, start2, again3, start3} << "DDD" << 0;
    QTest::newRow("NoToAll fetches every recorded lesson again")
        << QList<A>{A::no_to_all} << QStringList{"N1"}
        << QStringList{again1, start1, start2, again3, start3} << "DDD" << 2;
    QTest::newRow("the countdown's skip holds for the rest of the batch")
        << QList<A>{A::countdown} << QStringList{"N1"} << QStringList{skip1, start2, skip3}
        << "SDS" << 1;
    QTest::newRow("closed box counts as No")
        << QList<A>{A::other, A::yes} << QStringList{"N1", "N3"}
        << QStringList{again1, start1, start2, skip3} << "DDS" << 0;
}

void TestDuplicatePolicy::duplicate_policy()
{
    QFETCH(QList<Dialogs::Answer>, answers);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, notices);
    QFETCH(QString, outcomes);
    QFETCH(int, sticky);

    QDir().mkpath(root);
    write_file(root + "/ydown.txt", "N1id1\nN3id3\n");
    ScriptedDialogs dialogs;
    dialogs.four_answers = answers;
    DownM3u8 d(root, &dialogs);
    use_script(d);
    QObject parent;

    QString got_outcomes;
    for (const QString n : {"1", "2", "3"}) {
        const QString url = serve_playlist(site, "/dup/" + n + ".m3u8", {"l" + n + ".ts"});
        d.down_message_box(&parent, url, "id" + n, "N" + n, "g");
        got_outcomes += d.last_outcome == LessonOutcome::downloaded ? "D"
                        : d.last_outcome == LessonOutcome::skipped  ? "S"
                                                                    : "?";
    }

    QStringList texts;
    for (const ScriptedDialogs::Shown &s : dialogs.shown) {
        QCOMPARE(s.kind, QStringLiteral("four"));
        QCOMPARE(s.title, QStringLiteral("提示"));
        QCOMPARE(s.parent, &parent);
        texts << s.text;
    }
    QStringList expected_texts;
    for (const QString &name : asked)
        expected_texts << QStringLiteral("课程【") + name +
                              QStringLiteral("】已下载。\n    点击【Yes】跳过下载。");
    QCOMPARE(texts, expected_texts);

    QStringList got_notices;
    for (const QString &line : lines)
        if (line.startsWith("跳过已下载：") || line.startsWith("重复下载：") ||
            line.startsWith("开始下载:\n"))
            got_notices << line;
    QCOMPARE(got_notices, notices);
    QCOMPARE(got_outcomes, outcomes);
    QCOMPARE(d.yes_to_all, sticky);
    QCOMPARE(script.urls.size(), outcomes.count('D'));
}

QTEST_GUILESS_MAIN(TestDuplicatePolicy)
#include "tst_duplicate_policy.moc"
