#pragma once

#include <QString>
#include <optional>

#include "base/failure.h"

// What a refused TLS connection says of the site's certificate, as the system's TLS library
// reports it: OpenSSL's verify result, or Schannel's words in libcurl's error text. None
// when the transfer was no such refusal.
std::optional<FailureKind> certificate_failure(const net::Result &result);

// The kind Schannel's refusal names in a libcurl error text: its SEC_E_, CERT_E_ and
// CRYPT_E_ codes, by name or by number, and the words of libcurl's own chain and name
// checks. None when the text names none of them.
std::optional<FailureKind> schannel_refusal_kind(const QString &text);
