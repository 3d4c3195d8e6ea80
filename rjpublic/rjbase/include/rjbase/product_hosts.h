// The product's service hosts that the programs call by name. Tests and tools/demo serve them
// from 127.0.0.1 through the machine's network routes, so these stay the production names.
#pragma once

namespace corvanta::hosts {

// The statistics service's dispatch host (the installer's statistics module).
inline constexpr const char* kStatDispatchHost = "stat.corvanta.com";
// The configuration service that tells corvanta_helper which package to install for a tool.
inline constexpr const char* kConfigServerHost = "cfg.corvanta.com";

}  // namespace corvanta::hosts
