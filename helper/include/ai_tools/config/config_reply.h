// The configuration server's JSON reply. Members other than those named are ignored, every
// member may be missing (or null), and a member given twice in one object is a parse error (an
// alias and its spelling, "download_url" and "downloadUrl", count as the same member).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tools/package_types.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::config {

struct ConfigRelativeModule {
  std::string tool_id;
  std::optional<InstallPackage> package;
};

struct ConfigItem {
  std::optional<std::string> tool_id;
  std::optional<InstallPackage> package;
  std::optional<ConfigRelativeModule> relative_module;
};

// "data"."list", in server order; empty when either is missing.
struct ConfigResponse {
  std::vector<ConfigItem> list;
};

// Which items a caller can use, by their tool_id.
using ItemFilter = std::function<bool(std::string_view tool_id)>;

// The reply body (UTF-8) as a ConfigResponse, or the description of the first error; a value of
// the wrong type names what was expected ("expected struct ConfigItem", "expected a string").
// The reply is read in one pass without a document tree. Without `wanted` the list holds every
// item; with it, only the first item that has a tool_id `wanted` accepts (the item choice takes
// the first match and looks no further), so the memory held stays that of one item however many
// the reply lists. Every item is still read and checked either way.
common::Expected<ConfigResponse, std::string> parse_config_response(std::string_view body,
                                                                    const ItemFilter& wanted = {});

}  // namespace lumivane_lib::ai_tools::config
