#include "download/failure.h"

#include <curl/curl.h>

#include <cerrno>

#include "net/transfer.h"

FailureKind failure_kind_of_errno(int error)
{
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return FailureKind::disk_full;
        case EACCES:
        case EPERM:
            return FailureKind::no_permission;
        case EROFS:
            return FailureKind::read_only;
        default:
            return FailureKind::file_error;
    }
}

FailureKind failure_kind(const net::Result &result)
{
    if (result.timed_out()) return FailureKind::timeout;
    if (result.os_error != 0) return failure_kind_of_errno(result.os_error);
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
        case FailureKind::stated:
        case FailureKind::other:
            break;
    }
    return QStringLiteral("未知错误");
}
