#pragma once

#include <QString>

namespace net {
struct Result;
}

// Why a page, a lesson or a file failed, in the terms a person can act on.
enum class FailureKind {
    other,
    network,      // no connection to the server
    timeout,      // the server stopped answering
    cut_short,    // the connection broke off in the middle
    garbled,      // the server's answer was no HTTP reply
    http_status,  // the server answered with an error status
    too_large,    // more data than a page may have
    redirects,    // endless or forbidden redirects
    bad_address,  // an address that is not http or https, or malformed
    disk_full,
    file_too_big,  // one file past what the file system or a size limit allows
    no_permission,
    read_only,
    file_error,  // any other failure to read or write a file
    unsupported_encryption,
    bad_playlist,
    no_player,  // a lesson page without a stream address
    off_site,   // a lesson address that would leave the course site
    certificate_expired,
    certificate_not_yet_valid,
    certificate_wrong_host,  // the site's certificate names another address
    certificate_untrusted,   // self-signed, unknown issuer, or otherwise not verified
    undecodable,             // a compressed segment that cannot be inflated
    inflated_too_large,      // a compressed segment inflating far past its size
    name_too_long,
    stated,  // the reason text is already written for a person
};

// The kind of a failed transfer (outcome, HTTP status, libcurl code, write errno).
FailureKind failure_kind(const net::Result &result);
// The kind of a failed file operation by its errno.
FailureKind failure_kind_of_errno(int error);
// The plain Chinese sentence for a kind; status names the HTTP status of http_status.
QString failure_reason(FailureKind kind, long status = 0);
