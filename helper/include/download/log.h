// The download engine's log targets and the way its lines print optional values.
#pragma once

#include <spdlog/spdlog.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logging/logger.h"

namespace lumivane_lib::download::log {

inline constexpr std::string_view kNetworkTarget = "lumivane_lib::download::network";
inline constexpr std::string_view kStorageTarget = "lumivane_lib::download::storage";
inline constexpr std::string_view kMetadataTarget = "lumivane_lib::download::metadata";
inline constexpr std::string_view kWorkerTarget = "lumivane_lib::download::worker";

inline spdlog::logger& logger(std::string_view target) { return logging::logger(target); }

// None, or Some(value); texts in double quotes with quotes, backslashes and control characters
// escaped.
std::string optional_value(const std::optional<std::string>& value);
std::string optional_value(const std::optional<int64_t>& value);
std::string optional_value(const std::optional<uint64_t>& value);
std::string optional_value(const std::optional<int32_t>& value);
std::string optional_value(const std::optional<uint32_t>& value);

}  // namespace lumivane_lib::download::log
