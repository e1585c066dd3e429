#include "base/failure.h"

#include <curl/curl.h>

#include <cerrno>

#include "base/certificate_failure.h"
#include "net/transfer.h"

FailureKind failure_kind_of_errno(int error)
{
    switch (error) {
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return FailureKind::disk_full;
        // Room may be plenty: space made frees nothing the file may use.
        case EFBIG:
            return FailureKind::file_too_big;
        case EACCES:
        case EPERM:
            return FailureKind::no_permission;
        case EROFS:
            return FailureKind::read_only;
        case ENAMETOOLONG:
            return FailureKind::name_too_long;
        default:
            return FailureKind::file_error;
    }
}

FailureKind failure_kind(const net::Result &result)
{
    if (result.timed_out()) return FailureKind::timeout;
    if (result.os_error != 0) return failure_kind_of_errno(result.os_error);
    if (result.body_fault == net::BodyFault::too_large) return FailureKind::inflated_too_large;
    if (result.body_fault == net::BodyFault::undecodable) return FailureKind::undecodable;
    if (result.garbled) return FailureKind::garbled;
    if (const auto certificate = certificate_failure(result)) return *certificate;
    switch (result.curl_code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
            return FailureKind::network;
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::timeout;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        // HTTP/2: the server reset the stream (RST_STREAM), or closed the connection
        // after a GOAWAY before the stream was whole.
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return FailureKind::cut_short;
        case CURLE_TOO_MANY_REDIRECTS:
            return FailureKind::redirects;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return FailureKind::bad_address;
        case CURLE_FILESIZE_EXCEEDED:
            return FailureKind::too_large;
        default:
            break;
    }
    if (result.status != 0 && (result.status < 200 || result.status >= 300))
        return FailureKind::http_status;
    if (result.reason.startsWith(QLatin1String("page too large"))) return FailureKind::too_large;
    if (result.reason.startsWith(QLatin1String("cannot write"))) return FailureKind::file_error;
    // Refused before any request went out.
    if (result.reason.startsWith(QLatin1String("not an http")) ||
        result.reason == QLatin1String("empty address"))
        return FailureKind::bad_address;
    return FailureKind::other;
}

QString failure_reason(FailureKind kind, long status)
{
    switch (kind) {
        case FailureKind::network:
            return QStringLiteral("网络连接失败");
        case FailureKind::timeout:
            return QStringLiteral("服务器无响应（超时）");
        case FailureKind::cut_short:
            return QStringLiteral("连接中断，数据没有收全");
        case FailureKind::garbled:
            return QStringLiteral("服务器的回答无法识别");
        case FailureKind::http_status:
            return QStringLiteral("服务器返回错误 %1").arg(status);
        case FailureKind::too_large:
            return QStringLiteral("服务器发来的数据太大");
        case FailureKind::redirects:
            return QStringLiteral("服务器转向的地址有误");
        case FailureKind::bad_address:
            return QStringLiteral("地址无效");
        case FailureKind::disk_full:
            return QStringLiteral("磁盘空间不足");
        case FailureKind::file_too_big:
            return QStringLiteral("文件太大：这个磁盘或系统不允许这么大的单个文件");
        case FailureKind::no_permission:
            return QStringLiteral("没有写入权限");
        case FailureKind::read_only:
            return QStringLiteral("磁盘是只读的，无法写入");
        case FailureKind::file_error:
            return QStringLiteral("文件读写失败");
        case FailureKind::unsupported_encryption:
            return QStringLiteral("不支持这种加密方式");
        case FailureKind::bad_playlist:
            return QStringLiteral("视频播放列表无法识别");
        case FailureKind::no_player:
            return QStringLiteral("课程页面中没有视频地址");
        case FailureKind::off_site:
            return QStringLiteral("课程地址不在课程网站上");
        case FailureKind::certificate_expired:
            return QStringLiteral("网站证书已过期");
        case FailureKind::certificate_not_yet_valid:
            return QStringLiteral("网站证书尚未生效，请检查电脑的日期和时间");
        case FailureKind::certificate_wrong_host:
            return QStringLiteral("网站证书与地址不符");
        case FailureKind::certificate_untrusted:
            return QStringLiteral("网站证书不受信任");
        case FailureKind::undecodable:
            return QStringLiteral("压缩的分段无法解开");
        case FailureKind::inflated_too_large:
            return QStringLiteral("分段解压后大小异常");
        case FailureKind::name_too_long:
            return QStringLiteral("文件名太长");
        case FailureKind::stated:
        case FailureKind::other:
            break;
    }
    return QStringLiteral("未知错误");
}
