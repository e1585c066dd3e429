#pragma once

namespace net {

class CurlLoop;

// The process's one set of connections: pages, playlists, keys and segments share it, so a
// site over HTTPS costs one handshake per connection, not one per page. Created on first
// use on the thread that runs the event loop; gone with the application object.
CurlLoop &pool();

}  // namespace net
