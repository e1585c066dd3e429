#pragma once

#include <QString>

#include "net/limits.h"
#include "net/result.h"
#include "net/segment_session.h"

namespace net {

// True for an absolute http or https address with a host.
bool is_http_url(const QString &url);

// The failure answered for an address that is no http(s) address.
Result refuse_address(const QString &url);

// One page GET: redirects followed (bounded), http/https only, body capped, ended by the
// page deadline. Waits in a local event loop, so windows keep painting meanwhile.
// With any_status the body of an error response is kept and the answer is ok.
Result get_page(const QString &url, const Headers &headers = {}, bool any_status = false);

// Ends every page GET now waiting, which then answers Outcome::aborted (a closing window).
void cancel_page_fetches();
// Whether a page GET is waiting now.
bool page_fetch_running();

// Called once from main() before any transfer.
void global_init();

}  // namespace net
