#include "base/certificate_failure.h"

namespace {

struct Named {
    const char *words;
    FailureKind kind;
};

// libcurl writes a code as its name and its number, "SEC_E_CERT_EXPIRED (0x80090328)", or
// the number alone when it has no name for it. Windows has one code for a certificate out
// of its dates either way, so a certificate not yet valid reads as expired here.
constexpr Named schannel_words[] = {
    {"SEC_E_CERT_EXPIRED", FailureKind::certificate_expired},
    {"0x80090328", FailureKind::certificate_expired},
    {"CERT_E_EXPIRED", FailureKind::certificate_expired},
    {"0x800B0101", FailureKind::certificate_expired},
    {"CERT_TRUST_IS_NOT_TIME_VALID", FailureKind::certificate_expired},
    {"is not time valid", FailureKind::certificate_expired},
    {"SEC_E_WRONG_PRINCIPAL", FailureKind::certificate_wrong_host},
    {"0x80090322", FailureKind::certificate_wrong_host},
    {"CERT_E_CN_NO_MATCH", FailureKind::certificate_wrong_host},
    {"0x800B010F", FailureKind::certificate_wrong_host},
    {"failed to match connection hostname", FailureKind::certificate_wrong_host},
    {"server certificate name verification failed", FailureKind::certificate_wrong_host},
    // The revocation lists could not be reached: nothing is known against the certificate.
    {"CRYPT_E_NO_REVOCATION_CHECK", FailureKind::network},
    {"0x80092012", FailureKind::network},
    {"CRYPT_E_REVOCATION_OFFLINE", FailureKind::network},
    {"0x80092013", FailureKind::network},
    {"CERT_TRUST_REVOCATION_STATUS_UNKNOWN", FailureKind::network},
    {"CERT_TRUST_IS_OFFLINE_REVOCATION", FailureKind::network},
    {"SEC_E_UNTRUSTED_ROOT", FailureKind::certificate_untrusted},
    {"0x80090325", FailureKind::certificate_untrusted},
    {"CERT_E_UNTRUSTEDROOT", FailureKind::certificate_untrusted},
    {"0x800B0109", FailureKind::certificate_untrusted},
    {"CERT_E_UNTRUSTEDCA", FailureKind::certificate_untrusted},
    {"0x800B0112", FailureKind::certificate_untrusted},
    {"CERT_E_CHAINING", FailureKind::certificate_untrusted},
    {"0x800B010A", FailureKind::certificate_untrusted},
    {"SEC_E_CERT_UNKNOWN", FailureKind::certificate_untrusted},
    {"0x80090327", FailureKind::certificate_untrusted},
    {"CRYPT_E_REVOKED", FailureKind::certificate_untrusted},
    {"0x80092010", FailureKind::certificate_untrusted},
    {"CERT_E_REVOKED", FailureKind::certificate_untrusted},
    {"0x800B010C", FailureKind::certificate_untrusted},
    {"SEC_E_CERT_WRONG_USAGE", FailureKind::certificate_untrusted},
    {"0x80090349", FailureKind::certificate_untrusted},
    {"CERT_E_WRONG_USAGE", FailureKind::certificate_untrusted},
    {"0x800B0110", FailureKind::certificate_untrusted},
    {"CERT_TRUST_IS_UNTRUSTED_ROOT", FailureKind::certificate_untrusted},
    {"CERT_TRUST_IS_PARTIAL_CHAIN", FailureKind::certificate_untrusted},
    {"CERT_TRUST_IS_REVOKED", FailureKind::certificate_untrusted},
    {"CERT_TRUST_IS_NOT_SIGNATURE_VALID", FailureKind::certificate_untrusted},
};

}  // namespace

std::optional<FailureKind> schannel_refusal_kind(const QString &text)
{
    for (const Named &n : schannel_words)
        if (text.contains(QLatin1String(n.words), Qt::CaseInsensitive)) return n.kind;
    return std::nullopt;
}
