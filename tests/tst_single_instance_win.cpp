#include <QLocalServer>
#include <QLocalSocket>
#include <QtTest>
#include <future>

#include "app/single_instance.h"

// One program per user session on Windows: the first start listens on the session's local
// server, a later start hands its options over and hears what the window said.
class TestSingleInstanceWin : public QObject {
    Q_OBJECT

    // A later start blocks while it asks, as a start before its window does; the first
    // start answers from its event loop meanwhile.
    static SingleInstance::Handover later_start(const QString &site, const QString &mp4, bool go_on)
    {
        auto asked = std::async(std::launch::async,
                                [=] { return SingleInstance::hand_over(site, mp4, go_on); });
        while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return asked.get();
    }

    struct Heard {
        QString site, mp4;
        bool go_on = false;
        int times = 0;
    };

private slots:
    void options_handed_over_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("mp4");
        QTest::addColumn<bool>("go_on");
        QTest::addColumn<int>("outcome");
        QTest::newRow("a site and conversion")
            << "http://127.0.0.1:8080"
            << "on" << false << int(SingleInstance::Handover::Outcome::done);
        QTest::newRow("only to go on with the kept rows")
            << ""
            << "" << true << int(SingleInstance::Handover::Outcome::done);
        QTest::newRow("refused by the window")
            << "http://拒绝.example"
            << "off" << false << int(SingleInstance::Handover::Outcome::refused);
    }

    void options_handed_over()
    {
        QFETCH(QString, site);
        QFETCH(QString, mp4);
        QFETCH(bool, go_on);
        QFETCH(int, outcome);
        Heard heard;
        SingleInstance first([&heard](const QString &s, const QString &m, bool g, QString *said) {
            heard = {s, m, g, heard.times + 1};
            *said = s.contains(QStringLiteral("拒绝")) ? QStringLiteral("不接受：%1").arg(s)
                                                       : QStringLiteral("已接受");
            return !s.contains(QStringLiteral("拒绝"));
        });
        QCOMPARE(first.claim(), SingleInstance::Claim::first);
        SingleInstance later({});
        QCOMPARE(later.claim(), SingleInstance::Claim::running);

        const SingleInstance::Handover h = later_start(site, mp4, go_on);
        QCOMPARE(int(h.outcome), outcome);
        QCOMPARE(heard.times, 1);
        QCOMPARE(heard.site, site);
        QCOMPARE(heard.mp4, mp4);
        QCOMPARE(heard.go_on, go_on);
        QCOMPARE(h.said, outcome == int(SingleInstance::Handover::Outcome::done)
                             ? QStringLiteral("已接受")
                             : QStringLiteral("不接受：%1").arg(site));
    }

    // Once the first window is gone, the next start is first and nobody answers before.
    void released_name_is_free()
    {
        {
            SingleInstance first({});
            QCOMPARE(first.claim(), SingleInstance::Claim::first);
            first.release();
            QCOMPARE(int(later_start("", "", true).outcome),
                     int(SingleInstance::Handover::Outcome::none));
        }
        SingleInstance next({});
        QCOMPARE(next.claim(), SingleInstance::Claim::first);
    }

    // A program that is not korvane listening on the name is told apart, and gets nothing.
    void foreign_server_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("another protocol") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n");
        QTest::newRow("a few bytes, then gone") << QByteArray("\x01", 1);
    }

    void foreign_server()
    {
        QFETCH(QByteArray, answer);
        QLocalServer other;
        QVERIFY(other.listen(SingleInstance::server_name()));
        connect(&other, &QLocalServer::newConnection, this, [&] {
            QLocalSocket *s = other.nextPendingConnection();
            s->write(answer);
            s->disconnectFromServer();
        });
        const SingleInstance::Handover h = later_start("http://a.example", "on", false);
        QCOMPARE(int(h.outcome), int(SingleInstance::Handover::Outcome::foreign));
        QVERIFY(h.said.contains(QStringLiteral("not korvane")));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstanceWin)
#include "tst_single_instance_win.moc"
