#pragma once

namespace site {

// What the bundled demo site answers at one fixed path, so that korvane can tell it from
// any other program listening on the demo site's address.
inline constexpr const char *demo_marker_path = "/.well-known/korvane-demo-site";
inline constexpr const char *demo_marker_body = "korvane-demo-site 1\n";

}  // namespace site
