#include <QtTest>

#include "aes_fixture.h"
#include "platform/aes128.h"

// The system's AES-128-CBC, as the join and the kept-segment check use it: whole blocks
// decrypted in place, the chain carried from call to call, the padding left to the caller.
class TestAes128 : public QObject {
    Q_OBJECT

    static const unsigned char *bytes(const QByteArray &b)
    {
        return reinterpret_cast<const unsigned char *>(b.constData());
    }

    // Decrypts text in the given pieces with one decryptor.
    static QByteArray decrypted(QByteArray text, const QByteArray &key, const QByteArray &iv,
                                const QList<int> &pieces)
    {
        platform::Aes128CbcDecryptor aes(bytes(key), bytes(iv));
        if (!aes.ready()) return "not ready";
        int at = 0;
        for (const int n : pieces) {
            if (!aes.decrypt(reinterpret_cast<unsigned char *>(text.data()) + at, n))
                return "refused";
            at += n;
        }
        return text;
    }

private slots:
    // NIST SP 800-38A, F.2.2 (CBC-AES128.Decrypt).
    void known_answer_data()
    {
        QTest::addColumn<QList<int>>("pieces");
        QTest::newRow("at once") << QList<int>{64};
        QTest::newRow("a block at a time") << QList<int>{16, 16, 16, 16};
        QTest::newRow("uneven") << QList<int>{16, 48};
        QTest::newRow("halves, and nothing between") << QList<int>{32, 0, 32};
    }

    void known_answer()
    {
        QFETCH(QList<int>, pieces);
        const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
        const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const QByteArray cipher = QByteArray::fromHex(
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
        const QByteArray plain = QByteArray::fromHex(
            "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        QCOMPARE(decrypted(cipher, key, iv, pieces).toHex(), plain.toHex());
    }

    // What the test sites serve decrypts to the clear bytes followed by their padding.
    void padding_left_in_place_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {0, 1, 15, 16, 17, 1000}) QTest::addRow("%d bytes", size) << size;
    }

    void padding_left_in_place()
    {
        QFETCH(int, size);
        QByteArray clear(size, '\0');
        for (int i = 0; i < size; ++i) clear[i] = char(i * 7 + 3);
        const QByteArray key(16, 'k'), iv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");
        const QByteArray served = aes128_cbc(clear, key, iv);
        const int pad = 16 - size % 16;
        QCOMPARE(served.size(), size + pad);
        QCOMPARE(decrypted(served, key, iv, {int(served.size())}).toHex(),
                 (clear + QByteArray(pad, char(pad))).toHex());
    }

    void refuses_what_is_no_whole_blocks_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("short of a block") << 15;
        QTest::newRow("a block and a byte") << 17;
        QTest::newRow("negative") << -16;
    }

    void refuses_what_is_no_whole_blocks()
    {
        QFETCH(int, size);
        const QByteArray key(16, 'k'), iv(16, 'i');
        platform::Aes128CbcDecryptor aes(bytes(key), bytes(iv));
        QVERIFY(aes.ready());
        unsigned char data[32] = {};
        QVERIFY(!aes.decrypt(data, size));
    }
};

QTEST_GUILESS_MAIN(TestAes128)
#include "tst_aes128.moc"
