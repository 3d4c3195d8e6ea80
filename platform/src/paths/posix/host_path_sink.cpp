// The host location for third-party sinks (see host_path_sink.h for its users).
#include "platform/host_path_sink.h"

#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform {

Result<std::filesystem::path> host_path_for_sink(std::string_view windows_path) {
  return to_host(windows_path);
}

}  // namespace platform
