// Unpacks the downloaded MSIX (a ZIP archive) into a folder, refusing symbolic links and names
// that would leave the folder, and bounding the declared total to 8 GiB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::portable {

inline constexpr uint64_t kExtractLimitBytes = 8ull * 1024 * 1024 * 1024;

struct ExtractStats {
  uint64_t files = 0;
  uint64_t declared_bytes = 0;
};

// The entry name as a relative Windows path under the destination ("app\Codex.exe"), or nothing
// when it is absolute, names a drive, climbs above the top through ".." or holds a name Windows
// cannot hold (platform/name_rules.h: "CON", "a.", ...). "." and empty components are dropped.
std::optional<std::string> enclosed_name(std::string_view entry_name);

// Every entry in archive order; the first failure ends the extraction with its text ("open MSIX:
// {}", "MSIX contains a symbolic link: {}", "MSIX contains an unsafe path: {}", "MSIX extracted
// content exceeds the 8 GiB safety limit", ...). `limit` is the declared-size bound.
common::Expected<ExtractStats, std::string> extract_package(std::string_view package_path,
                                                            std::string_view destination,
                                                            uint64_t limit = kExtractLimitBytes);

}  // namespace lumivane_lib::ai_tools::codex::portable
