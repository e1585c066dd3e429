#include <curl/curl.h>

#include "base/certificate_failure.h"
#include "net/result.h"

// Schannel gives no verify result: its code is in libcurl's text. libcurl 7.88 reports
// some refusals of the certificate (expired, untrusted root) as a failed handshake, not
// as a failed verification.
std::optional<FailureKind> certificate_failure(const net::Result &result)
{
    if (result.curl_code != CURLE_PEER_FAILED_VERIFICATION &&
        result.curl_code != CURLE_SSL_CONNECT_ERROR)
        return std::nullopt;
    if (const auto named = schannel_refusal_kind(result.reason)) return named;
    if (result.curl_code == CURLE_PEER_FAILED_VERIFICATION)
        return FailureKind::certificate_untrusted;
    return std::nullopt;
}
