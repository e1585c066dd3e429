#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include "base/certificate_failure.h"
#include "net/result.h"

namespace {

// libcurl checks the name itself after OpenSSL accepted the chain, so a refusal with
// nothing wrong in the chain is a name that does not match.
FailureKind certificate_kind(long verify_result)
{
    switch (verify_result) {
        case X509_V_OK:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return FailureKind::certificate_wrong_host;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return FailureKind::certificate_expired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return FailureKind::certificate_not_yet_valid;
        default:
            return FailureKind::certificate_untrusted;
    }
}

}  // namespace

std::optional<FailureKind> certificate_failure(const net::Result &result)
{
    if (result.curl_code != CURLE_PEER_FAILED_VERIFICATION) return std::nullopt;
    return certificate_kind(result.certificate_check);
}
