#include <QtTest>

#include "download/names.h"

class TestNames : public QObject {
    Q_OBJECT

private slots:
    void confines_data();
    void confines();
    void bounds_long_names_data();
    void bounds_long_names();
};

void TestNames::confines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain lesson name") << QStringLiteral("三年级-第一周-语文-微课-春天 (上)")
                                       << QStringLiteral("三年级-第一周-语文-微课-春天 (上)");
    QTest::newRow("leading dot kept") << ".hidden"
                                      << ".hidden";
    QTest::newRow("slash") << "a/b"
                           << "a_b";
    QTest::newRow("backslash") << "a\\b"
                               << "a_b";
    QTest::newRow("parent reference") << "../../etc/passwd"
                                      << ".._.._etc_passwd";
    QTest::newRow("windows parent reference") << "..\\x"
                                              << ".._x";
    QTest::newRow("absolute path") << "/tmp/x"
                                   << "_tmp_x";
    QTest::newRow("dot") << "."
                         << "_";
    QTest::newRow("dot dot") << ".."
                             << "_";
    QTest::newRow("only dots") << "....."
                               << "_";
    QTest::newRow("empty") << ""
                           << "_";
    QTest::newRow("only spaces") << "   "
                                 << "_";
    QTest::newRow("trailing dots and spaces") << "name. . "
                                              << "name";
    QTest::newRow("control characters") << QString::fromUtf8(
                                               "a\tb\nc\rd\x01"
                                               "e\x7f"
                                               "f")
                                        << "a_b_c_d_e_f";
    QTest::newRow("nul") << QString(QChar(0)) + "x"
                         << "_x";
    QTest::newRow("reserved characters") << "a<b>c:d\"e|f?g*h"
                                         << "a_b_c_d_e_f_g_h";
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "x"
                                    << "_x";
    QTest::newRow("surrogate pair kept") << QString::fromUtf8("v😀") << QString::fromUtf8("v😀");
    QTest::newRow("device CON") << "CON"
                                << "_CON";
    QTest::newRow("device lower case") << "nul"
                                       << "_nul";
    QTest::newRow("device with extension") << "con.txt"
                                           << "_con.txt";
    QTest::newRow("device with two extensions") << "Aux.tar.gz"
                                                << "_Aux.tar.gz";
    QTest::newRow("device COM9") << "com9"
                                 << "_com9";
    QTest::newRow("device LPT1") << "LPT1.ts"
                                 << "_LPT1.ts";
    QTest::newRow("device revealed by stripping") << "PRN. "
                                                  << "_PRN";
    QTest::newRow("device with space before extension") << "con .txt"
                                                        << "_con .txt";
    QTest::newRow("not a device: longer") << "CONSOLE"
                                          << "CONSOLE";
    QTest::newRow("not a device: COM10") << "COM10"
                                         << "COM10";
    QTest::newRow("not a device: inside") << "xcon"
                                          << "xcon";
    // Found by fuzz_names: C1 controls passed through. U+00A0 is the first non-control.
    QTest::newRow("C1 control characters") << QStringLiteral("a\u0080b\u0085c\u009Dd\u009Fe\u00A0f")
                                           << QStringLiteral("a_b_c_d_e\u00A0f");
}

void TestNames::confines()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(confine_name(name), expected);
}

void TestNames::bounds_long_names_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("ascii") << QString(400, QLatin1Char('a'));
    QTest::newRow("three-byte characters") << QString(100, QChar(0x6C49));  // 300 bytes
    // 1 + 44 * 4 = 177 bytes fit; the 45th emoji would cross the bound.
    QString emoji = QStringLiteral("a");
    for (int i = 0; i < 60; ++i) emoji += QString::fromUtf8("😀");
    QTest::newRow("four-byte characters") << emoji;
    QTest::newRow("two-byte characters") << QString(150, QChar(0x00E9)) + "x";
}

void TestNames::bounds_long_names()
{
    QFETCH(QString, name);
    const QString confined = confine_name(name);
    const QByteArray bytes = confined.toUtf8();

    QVERIFY2(bytes.size() <= 180, qPrintable(QString::number(bytes.size())));
    QVERIFY(bytes.size() >= 176);  // cut at the bound, not far before it
    QVERIFY(name.startsWith(confined));
    QVERIFY(!confined.at(confined.size() - 1).isHighSurrogate());
    QCOMPARE(QString::fromUtf8(bytes), confined);
}

QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
