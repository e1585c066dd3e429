#include <QtTest>

#include "tree/names.h"

namespace {

const int suffix_length = 17;  // "~" and 16 hex digits

}  // namespace

class TestNames : public QObject {
    Q_OBJECT

private slots:
    void confines_data();
    void confines();
    void originals_stay_apart_data();
    void originals_stay_apart();
    void bounds_long_names_data();
    void bounds_long_names();
    void own_file_names_data();
    void own_file_names();
    void shown_text_data();
    void shown_text();
    void plain_names_data();
    void plain_names();
};

void TestNames::confines_data()
{
    QTest::addColumn<QString>("name");
    // What the name becomes before "~" and its 16 hex digits; empty: the name is kept.
    QTest::addColumn<QString>("altered");

    QTest::newRow("plain lesson name") << QStringLiteral("三年级-第一周-语文-微课-春天 (上)") << "";
    QTest::newRow("leading dot kept") << ".hidden"
                                      << "";
    QTest::newRow("underscore kept") << "a_b"
                                     << "";
    QTest::newRow("tilde kept") << "a~b~1234567"
                                << "";
    QTest::newRow("surrogate pair kept") << QString::fromUtf8("v😀") << "";
    QTest::newRow("not a device: longer") << "CONSOLE"
                                          << "";
    QTest::newRow("not a device: COM10") << "COM10"
                                         << "";
    QTest::newRow("not a device: inside") << "xcon"
                                          << "";
    QTest::newRow("slash") << "a/b"
                           << "a_b";
    QTest::newRow("backslash") << "a\\b"
                               << "a_b";
    QTest::newRow("parent reference") << "../../etc/passwd"
                                      << ".._.._etc_passwd";
    QTest::newRow("absolute path") << "/tmp/x"
                                   << "_tmp_x";
    QTest::newRow("dot") << "."
                         << "_";
    QTest::newRow("dot dot") << ".."
                             << "_";
    QTest::newRow("empty") << ""
                           << "_";
    QTest::newRow("only spaces") << "   "
                                 << "_";
    QTest::newRow("trailing dots and spaces") << "name. . "
                                              << "name";
    QTest::newRow("one trailing dot on a device name") << "CON."
                                                       << "_CON";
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
    QTest::newRow("C1 controls") << QStringLiteral("a\u0080b\u009Fc\u00A0d") << "a_b_c\u00A0d";
    QTest::newRow("direction override") << QStringLiteral("abc\u202Egpj.exe") << "abc_gpj.exe";
    QTest::newRow("isolates and marks") << QStringLiteral("\u2066a\u2069\u200E\u061C") << "_a___";
    QTest::newRow("zero-width characters")
        << QStringLiteral("a\u200Bb\u200Dc\u2060d\uFEFF") << "a_b_c_d_";
    QTest::newRow("device CON") << "CON"
                                << "_CON";
    QTest::newRow("device with extension") << "con.txt"
                                           << "_con.txt";
    QTest::newRow("device LPT1") << "LPT1.ts"
                                 << "_LPT1.ts";
    QTest::newRow("looks altered already") << "a_b~0123abcd0123abcd"
                                           << "a_b~0123abcd0123abcd";
    QTest::newRow("looks altered by an earlier version") << "a_b~0123abcd"
                                                         << "a_b~0123abcd";
    QTest::newRow("tilde and other digit counts kept") << "a~0123abcd0"
                                                       << "";
}

void TestNames::confines()
{
    QFETCH(QString, name);
    QFETCH(QString, altered);
    const QString confined = confine_name(name);
    if (altered.isEmpty()) {
        QCOMPARE(confined, name);
        return;
    }
    QCOMPARE(confined.left(confined.size() - suffix_length), altered);
    QVERIFY(QRegularExpression("~[0-9a-f]{16}$").match(confined).hasMatch());
    QCOMPARE(confine_name(name), confined);  // stable: a second run finds its own file
}

void TestNames::originals_stay_apart_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    const QString shared(100, QChar(0x8BFE));  // 300 bytes in common
    QTest::newRow("long names with a shared beginning") << shared + "甲" << shared + "乙";
    QTest::newRow("replaced character and the replacement") << "a:b"
                                                            << "a_b";
    QTest::newRow("two replaced characters") << "a:b"
                                             << "a?b";
    QTest::newRow("dots") << "..."
                          << ".";
    QTest::newRow("trailing space") << "x "
                                    << "x";
    QTest::newRow("device name and its altered form") << "CON"
                                                      << "_CON";
    const QString a = confine_name("a:b");
    QTest::newRow("a name shaped like another's altered name") << "a:b" << a;
}

void TestNames::originals_stay_apart()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(confine_name(first) != confine_name(second));
    QVERIFY(output_file_name(first) != output_file_name(second));
    QVERIFY(grade_folder_name(first) != grade_folder_name(second));
    QVERIFY(cache_file_name(1, first) != cache_file_name(1, second));
}

void TestNames::bounds_long_names_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("ascii") << QString(400, QLatin1Char('a'));
    QTest::newRow("three-byte characters") << QString(100, QChar(0x6C49));  // 300 bytes
    QString emoji = QStringLiteral("a");
    for (int i = 0; i < 80; ++i) emoji += QString::fromUtf8("😀");
    QTest::newRow("four-byte characters") << emoji;
    QTest::newRow("two-byte characters") << QString(150, QChar(0x00E9)) + "x";
}

void TestNames::bounds_long_names()
{
    QFETCH(QString, name);
    const QString confined = confine_name(name);
    const QByteArray bytes = confined.toUtf8();

    QVERIFY2(bytes.size() <= 255, qPrintable(QString::number(bytes.size())));
    QVERIFY(bytes.size() >= 252);  // cut at the bound, not far before it
    QVERIFY(name.startsWith(confined.left(confined.size() - suffix_length)));
    QCOMPARE(QString::fromUtf8(bytes), confined);
    // The output name leaves room for its temporary name beside it.
    const QString output = output_file_name(name);
    QVERIFY(output.endsWith(".mp4"));
    QVERIFY(temporary_name(output, "ABCdef").toUtf8().size() <= 255);
    QVERIFY(cache_file_name(200000, name).toUtf8().size() <= 255);
}

void TestNames::own_file_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("cache_position");
    QTest::addColumn<bool>("temporary");

    QTest::newRow("cache file") << cache_file_name(12, "seg11.ts") << 12 << false;
    QTest::newRow("cache file of a hostile uri") << cache_file_name(3, "../x_9.ts") << 3 << false;
    QTest::newRow("user's file with a number") << "2024_trip.jpg" << 0 << false;
    QTest::newRow("no position") << "korvane-_x.ts" << 0 << false;
    QTest::newRow("position zero") << "korvane-0_x.ts" << 0 << false;
    QTest::newRow("temporary") << temporary_name("课.mp4", "aB3dE9") << 0 << true;
    QTest::newRow("temporary without its dot") << "x.mp4.korvane-part-aB3dE9" << 0 << false;
    QTest::newRow("temporary of no name") << ".korvane-part-aB3dE9" << 0 << false;
    QTest::newRow("temporary with a short random part") << ".x.korvane-part-aB3" << 0 << false;
    QTest::newRow("temporary with more after it") << ".x.korvane-part-aB3dE9.txt" << 0 << false;
}

void TestNames::own_file_names()
{
    QFETCH(QString, name);
    QFETCH(int, cache_position);
    QFETCH(bool, temporary);
    QCOMPARE(cache_file_position(name), cache_position);
    QCOMPARE(is_temporary_name(name), temporary);
}

// What reaches the tree must be one name that every system takes as it is.
void TestNames::plain_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("lesson") << "三年级-第一周-数学-微课.mp4" << true;
    QTest::newRow("temporary") << temporary_name("课.mp4", "aB3dE9") << true;
    QTest::newRow("cache file of a hostile uri") << cache_file_name(3, "../x_9.ts") << true;
    QTest::newRow("dot file") << ".notes" << true;
    QTest::newRow("device-like but longer") << "CONSOLE.txt" << true;
    QTest::newRow("longest") << QString(max_file_name_bytes, QLatin1Char('a')) << true;
    QTest::newRow("too long") << QString(max_file_name_bytes + 1, QLatin1Char('a')) << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("parent") << ".." << false;
    QTest::newRow("separator") << "a/b" << false;
    QTest::newRow("back slash") << "a\\b" << false;
    QTest::newRow("stream") << "a.mp4:hidden" << false;
    QTest::newRow("wildcard") << "a*.mp4" << false;
    QTest::newRow("device") << "CON" << false;
    QTest::newRow("device, small letters, extension") << "nul.txt" << false;
    QTest::newRow("numbered device") << "COM1" << false;
    QTest::newRow("trailing dot") << "lesson." << false;
    QTest::newRow("trailing space") << "lesson " << false;
    QTest::newRow("control") << "a\tb" << false;
    QTest::newRow("direction override") << QStringLiteral("a\u202Eb") << false;
}

void TestNames::plain_names()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(is_plain_name(name), plain);
    // Whatever a name was, its confined form is plain.
    QVERIFY2(is_plain_name(confine_name(name)), qPrintable(confine_name(name)));
}

void TestNames::shown_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const QString r = QString(QChar(QChar::ReplacementCharacter));
    QTest::newRow("plain") << QStringLiteral("三年级-微课 a_b")
                           << QStringLiteral("三年级-微课 a_b");
    QTest::newRow("line breaks and tabs kept") << "\n 第一周\t\r\n"
                                               << "\n 第一周\t\r\n";
    QTest::newRow("terminal escape") << "\x1b[31mred\x07" << r + "[31mred" + r;
    QTest::newRow("direction override")
        << QStringLiteral("a\u202Eb\u2066c\u200Fd") << "a" + r + "b" + r + "c" + r + "d";
    QTest::newRow("zero-width") << QStringLiteral("\uFEFFa\u200Bb\u2060") << r + "a" + r + "b" + r;
    QTest::newRow("DEL and C1") << QStringLiteral("a\u007Fb\u009Bc") << "a" + r + "b" + r + "c";
    QTest::newRow("surrogate pair kept") << QString::fromUtf8("v😀") << QString::fromUtf8("v😀");
}

void TestNames::shown_text()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(::shown_text(text), shown);
}

QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
