#include <curl/curl.h>
#ifndef _WIN32
#include <openssl/x509_vfy.h>
#endif

#include <QtTest>
#include <cerrno>

#include "base/certificate_failure.h"
#include "base/download_error.h"
#include "base/failure.h"
#include "download/key_fetch.h"
#include "download/segment_fetcher.h"
#include "hls/playlist.h"
#include "net/segment_session.h"
#include "net/transfer.h"

Q_DECLARE_METATYPE(FailureKind)

// Failures read as a person understands them, whatever layer they come from.
class TestFailure : public QObject {
    Q_OBJECT

private slots:
    void reason_texts_data()
    {
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<long>("status");
        QTest::addColumn<QString>("text");
        const auto row = [](const char *name, FailureKind kind, long status, const char *text) {
            QTest::newRow(name) << kind << status << QString::fromUtf8(text);
        };
        row("network", FailureKind::network, 0, "网络连接失败");
        row("timeout", FailureKind::timeout, 0, "服务器无响应（超时）");
        row("cut short", FailureKind::cut_short, 0, "连接中断，数据没有收全");
        row("garbled", FailureKind::garbled, 0, "服务器的回答无法识别");
        row("404", FailureKind::http_status, 404, "服务器返回错误 404");
        row("503", FailureKind::http_status, 503, "服务器返回错误 503");
        row("too large", FailureKind::too_large, 0, "服务器发来的数据太大");
        row("redirects", FailureKind::redirects, 0, "服务器转向的地址有误");
        row("bad address", FailureKind::bad_address, 0, "地址无效");
        row("disk full", FailureKind::disk_full, 0, "磁盘空间不足");
        row("file too big", FailureKind::file_too_big, 0,
            "文件太大：这个磁盘或系统不允许这么大的单个文件");
        row("no permission", FailureKind::no_permission, 0, "没有写入权限");
        row("read-only", FailureKind::read_only, 0, "磁盘是只读的，无法写入");
        row("file", FailureKind::file_error, 0, "文件读写失败");
        row("encryption", FailureKind::unsupported_encryption, 0, "不支持这种加密方式");
        row("playlist", FailureKind::bad_playlist, 0, "视频播放列表无法识别");
        row("no player", FailureKind::no_player, 0, "课程页面中没有视频地址");
        row("off site", FailureKind::off_site, 0, "课程地址不在课程网站上");
        row("other", FailureKind::other, 0, "未知错误");
    }

    void reason_texts()
    {
        QFETCH(FailureKind, kind);
        QFETCH(long, status);
        QFETCH(QString, text);
        QCOMPARE(failure_reason(kind, status), text);
    }

    void transfer_kinds_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("curl_code");
        QTest::addColumn<long>("status");
        QTest::addColumn<int>("os_error");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<FailureKind>("kind");
        const int failed = int(net::Outcome::failed);
        QTest::newRow("refused") << failed << int(CURLE_COULDNT_CONNECT) << 0L << 0 << ""
                                 << FailureKind::network;
        QTest::newRow("unknown host")
            << failed << int(CURLE_COULDNT_RESOLVE_HOST) << 0L << 0 << "" << FailureKind::network;
        QTest::newRow("stalled") << int(net::Outcome::timed_out) << 0 << 0L << 0 << ""
                                 << FailureKind::timeout;
        QTest::newRow("cut short")
            << failed << int(CURLE_PARTIAL_FILE) << 200L << 0 << "" << FailureKind::cut_short;
        QTest::newRow("reset") << failed << int(CURLE_RECV_ERROR) << 0L << 0 << ""
                               << FailureKind::cut_short;
        QTest::newRow("empty reply")
            << failed << int(CURLE_GOT_NOTHING) << 0L << 0 << "" << FailureKind::cut_short;
        QTest::newRow("HTTP/2 stream reset (RST_STREAM)")
            << failed << int(CURLE_HTTP2_STREAM) << 0L << 0 << "" << FailureKind::cut_short;
        QTest::newRow("HTTP/2 connection gone (GOAWAY)")
            << failed << int(CURLE_HTTP2) << 0L << 0 << "" << FailureKind::cut_short;
        // An error status stops the body with a write error; the status is what counts.
        QTest::newRow("404") << failed << int(CURLE_WRITE_ERROR) << 404L << 0 << "HTTP 404"
                             << FailureKind::http_status;
        QTest::newRow("500 without body")
            << failed << 0 << 500L << 0 << "HTTP 500" << FailureKind::http_status;
        QTest::newRow("redirect loop")
            << failed << int(CURLE_TOO_MANY_REDIRECTS) << 302L << 0 << "" << FailureKind::redirects;
        QTest::newRow("file:// redirect") << failed << int(CURLE_UNSUPPORTED_PROTOCOL) << 302L << 0
                                          << "" << FailureKind::bad_address;
        QTest::newRow("size cap") << failed << int(CURLE_FILESIZE_EXCEEDED) << 200L << 0 << ""
                                  << FailureKind::too_large;
        QTest::newRow("size cap, chunked") << failed << int(CURLE_WRITE_ERROR) << 200L << 0
                                           << "page too large" << FailureKind::too_large;
        QTest::newRow("disk full while writing")
            << failed << int(CURLE_WRITE_ERROR) << 200L << ENOSPC << "cannot write /x"
            << FailureKind::disk_full;
        QTest::newRow("not an address")
            << failed << 0 << 0L << 0 << "not an http or https address: ftp://x"
            << FailureKind::bad_address;
    }

    void transfer_kinds()
    {
        QFETCH(int, outcome);
        QFETCH(int, curl_code);
        QFETCH(long, status);
        QFETCH(int, os_error);
        QFETCH(QString, reason);
        QFETCH(FailureKind, kind);
        net::Result r;
        r.outcome = net::Outcome(outcome);
        r.curl_code = curl_code;
        r.status = status;
        r.os_error = os_error;
        r.reason = reason;
        QCOMPARE(failure_kind(r), kind);
    }

    // What a person reads for causes that have a name, from what the transfer reported.
    void known_causes_data()
    {
        QTest::addColumn<int>("curl_code");
        QTest::addColumn<long>("certificate_check");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("body_fault");
        QTest::addColumn<int>("os_error");
        QTest::addColumn<QString>("text");
        const int peer = int(CURLE_PEER_FAILED_VERIFICATION);
        const int none = int(net::BodyFault::none);
#ifdef _WIN32
        // Schannel's refusals as libcurl 7.88 words them, some as a failed handshake.
        const int handshake = int(CURLE_SSL_CONNECT_ERROR);
        const auto refused = [](int code, const char *name, const char *said, const char *text) {
            QTest::newRow(name) << code << 0L << QString::fromUtf8(said)
                                << int(net::BodyFault::none) << 0 << QString::fromUtf8(text);
        };
        refused(handshake, "certificate expired",
                "SSL connect error (schannel: next InitializeSecurityContext failed: "
                "SEC_E_CERT_EXPIRED (0x80090328) - The received certificate has expired.)",
                "网站证书已过期");
        refused(peer, "certificate for another name",
                "SSL peer certificate or SSH remote key was not OK (schannel: SNI or certificate "
                "check failed: SEC_E_WRONG_PRINCIPAL (0x80090322) - The target principal name "
                "is incorrect.)",
                "网站证书与地址不符");
        refused(handshake, "self-signed certificate",
                "SSL connect error (schannel: next InitializeSecurityContext failed: "
                "SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an "
                "authority that is not trusted.)",
                "网站证书不受信任");
        refused(peer, "unknown issuer, checked by libcurl",
                "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
                "网站证书不受信任");
        refused(peer, "a refusal in words not known", "schannel: something new",
                "网站证书不受信任");
        refused(handshake, "a handshake that failed for no certificate",
                "SSL connect error (schannel: failed to receive handshake, SSL/TLS connection "
                "failed)",
                "网络连接失败");
#else
        QTest::newRow("certificate expired") << peer << long(X509_V_ERR_CERT_HAS_EXPIRED)
                                             << QString() << none << 0 << "网站证书已过期";
        QTest::newRow("certificate not yet valid")
            << peer << long(X509_V_ERR_CERT_NOT_YET_VALID) << QString() << none << 0
            << "网站证书尚未生效，请检查电脑的日期和时间";
        QTest::newRow("certificate for another name, checked by libcurl")
            << peer << long(X509_V_OK) << QString() << none << 0 << "网站证书与地址不符";
        QTest::newRow("certificate for another name, checked by OpenSSL")
            << peer << long(X509_V_ERR_HOSTNAME_MISMATCH) << QString() << none << 0
            << "网站证书与地址不符";
        QTest::newRow("self-signed certificate")
            << peer << long(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) << QString() << none << 0
            << "网站证书不受信任";
        QTest::newRow("unknown issuer")
            << peer << long(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) << QString() << none << 0
            << "网站证书不受信任";
#endif
        QTest::newRow("segment inflating past its bound")
            << int(CURLE_WRITE_ERROR) << 0L << QString() << int(net::BodyFault::too_large) << 0
            << "分段解压后大小异常";
        QTest::newRow("compressed segment that cannot be undone")
            << int(CURLE_WRITE_ERROR) << 0L << QString() << int(net::BodyFault::undecodable) << 0
            << "压缩的分段无法解开";
        QTest::newRow("disk full while inflating")
            << int(CURLE_WRITE_ERROR) << 0L << QString() << none << ENOSPC << "磁盘空间不足";
        QTest::newRow("name too long")
            << 0 << 0L << QString() << none << ENAMETOOLONG << "文件名太长";
    }

    void known_causes()
    {
        QFETCH(int, curl_code);
        QFETCH(long, certificate_check);
        QFETCH(QString, reason);
        QFETCH(int, body_fault);
        QFETCH(int, os_error);
        QFETCH(QString, text);
        net::Result r;
        r.curl_code = curl_code;
        r.certificate_check = certificate_check;
        r.reason = reason;
        r.body_fault = net::BodyFault(body_fault);
        r.os_error = os_error;
        QCOMPARE(failure_reason(failure_kind(r)), text);
    }

    // What Schannel's words in libcurl's text name, read the same on every system.
    void schannel_refusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");  // -1: names nothing
        const auto row = [](const char *text, int kind) {
            QTest::newRow(text) << QString::fromLatin1(text) << kind;
        };
        const int expired = int(FailureKind::certificate_expired);
        const int wrong_host = int(FailureKind::certificate_wrong_host);
        const int untrusted = int(FailureKind::certificate_untrusted);
        row("next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328)", expired);
        row("CERT_E_EXPIRED", expired);
        row("schannel: 0x800b0101", expired);  // a code libcurl has no name for
        row("CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID", expired);
        row("SNI or certificate check failed: SEC_E_WRONG_PRINCIPAL (0x80090322)", wrong_host);
        row("0x800B010F", wrong_host);
        row("CertGetNameString() failed to match connection hostname (h) against server "
            "certificate names",
            wrong_host);
        row("SEC_E_UNTRUSTED_ROOT (0x80090325)", untrusted);
        row("CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN", untrusted);
        row("CRYPT_E_REVOKED (0x80092010)", untrusted);
        row("SEC_E_CERT_UNKNOWN", untrusted);
        // The revocation lists out of reach say nothing against the certificate.
        row("CRYPT_E_REVOCATION_OFFLINE (0x80092013)", int(FailureKind::network));
        row("CertGetCertificateChain trust error CERT_TRUST_REVOCATION_STATUS_UNKNOWN",
            int(FailureKind::network));
        row("schannel: failed to receive handshake, SSL/TLS connection failed", -1);
        row("", -1);
    }

    void schannel_refusals()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        const std::optional<FailureKind> named = schannel_refusal_kind(text);
        QCOMPARE(named ? int(*named) : -1, kind);
    }

    void key_address_not_http_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("ftp") << "ftp://keys.example/k.bin";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("data") << "data:text/plain;base64,AAAAAAAAAAAAAAAAAAAAAA==";
    }

    void key_address_not_http()
    {
        QFETCH(QString, uri);
        const QByteArray playlist =
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + uri.toUtf8() +
            "\"\n#EXTINF:10,\nseg1.ts\n#EXT-X-ENDLIST\n";
        int key_requests = 0;
        const auto fetch = [&](const QString &url) {
            net::Result r;
            r.outcome = net::Outcome::ok;
            r.status = 200;
            if (url.endsWith(QLatin1String(".m3u8"))) {
                r.body = playlist;
            } else {
                ++key_requests;
                r.body = QByteArray(16, 'k');
            }
            return r;
        };
        net::SegmentSession session;
        SegmentFetcher fetcher(session);
        const bool stop = false;
        try {
            fetch_keys(load_media_segments(QStringLiteral("http://site.example/a.m3u8"), fetch),
                       fetcher, {}, stop);
            QFAIL("a key from a non-http address was accepted");
        } catch (const DownloadError &e) {
            QVERIFY2(e.plain_reason() != failure_reason(FailureKind::other),
                     qPrintable(e.plain_reason()));
            QVERIFY2(e.plain_reason().contains(QStringLiteral("密钥")),
                     qPrintable(e.plain_reason()));
        }
        QCOMPARE(key_requests, 0);
    }

    void file_kinds_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<FailureKind>("kind");
        QTest::newRow("ENOSPC") << ENOSPC << FailureKind::disk_full;
#ifdef EDQUOT
        QTest::newRow("EDQUOT") << EDQUOT << FailureKind::disk_full;
#endif
        QTest::newRow("EFBIG") << EFBIG << FailureKind::file_too_big;
        QTest::newRow("EACCES") << EACCES << FailureKind::no_permission;
        QTest::newRow("EPERM") << EPERM << FailureKind::no_permission;
        QTest::newRow("EROFS") << EROFS << FailureKind::read_only;
        QTest::newRow("EIO") << EIO << FailureKind::file_error;
        QTest::newRow("none recorded") << 0 << FailureKind::file_error;
    }

    void file_kinds()
    {
        QFETCH(int, error);
        QFETCH(FailureKind, kind);
        QCOMPARE(failure_kind_of_errno(error), kind);
    }
};

QTEST_GUILESS_MAIN(TestFailure)
#include "tst_failure.moc"
