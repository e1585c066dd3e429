#include <QtTest>

#include "app/download_folder.h"

Q_DECLARE_METATYPE(download_folder::Drive)

// Where the download tree starts on Windows: drive D: when it takes the tree, else the
// user's Downloads folder.
class TestStartFolder : public QObject {
    Q_OBJECT

private slots:
    void start_data()
    {
        using download_folder::Drive;
        QTest::addColumn<Drive>("d");
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<QString>("start");
        const QString downloads = QStringLiteral("C:/Users/小明/Downloads");
        const QString home = QStringLiteral("C:/Users/小明");
        QTest::newRow("D: there and writable") << Drive::writable << downloads << "D:";
        QTest::newRow("D: writable, no Downloads folder") << Drive::writable << QString() << "D:";
        QTest::newRow("D: not writable") << Drive::not_writable << downloads << downloads;
        QTest::newRow("no D:") << Drive::absent << downloads << downloads;
        QTest::newRow("no D:, no Downloads folder") << Drive::absent << QString() << home;
    }

    void start()
    {
        QFETCH(download_folder::Drive, d);
        QFETCH(QString, downloads);
        QFETCH(QString, start);
        QCOMPARE(download_folder::windows_start(d, downloads, QStringLiteral("C:/Users/小明")),
                 start);
    }
};

QTEST_GUILESS_MAIN(TestStartFolder)
#include "tst_start_folder.moc"
