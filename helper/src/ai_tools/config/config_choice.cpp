/*
 * Picks one helper tool's entry out of a parsed configuration reply and, for Claude only, adds a
 * Git dependency taken from that entry's relativeModule. An entry counts only when its package has
 * both a download URL and a SHA-256. The Git dependency is dropped, with a warning naming why,
 * when its tool id is not Git or its package is missing or incomplete. Ids and file names written
 * to the log pass through sanitize_field first.
 */
#include "ai_tools/config/config_choice.h"

#include <fmt/format.h>

#include "ai_tools/config/config_log.h"
#include "common/unicode.h"
#include "logging/field.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::config {
namespace {

// The first item in list order wins, and items without a tool_id are skipped.
const ConfigItem* first_match(const ConfigResponse& response, HelperToolKind kind) {
  for (const ConfigItem& item : response.list) {
    if (item.tool_id && matches_display_name(kind, *item.tool_id)) return &item;
  }
  return nullptr;
}

// The Git dependency of Claude's relativeModule, when it names Git and its package is complete.
std::optional<DependencyPackage> git_dependency(const ConfigItem& item) {
  // An absent relativeModule is ordinary, so it is logged at info level rather than as a warning.
  if (!item.relative_module) {
    log().info("corvanta_helper config_relative_module present=false");
    return std::nullopt;
  }
  const ConfigRelativeModule& module = *item.relative_module;
  log().info("corvanta_helper config_relative_module present=true tool_id={} package_present={}",
             logging::sanitize_field(module.tool_id), module.package.has_value());
  // The id must equal kGitToolId after trimming whitespace and ASCII lowercasing, so surrounding
  // spaces and letter case do not matter.
  const std::string tool_id = common::trim_white_space(module.tool_id);
  if (tool_id.size() != kGitToolId.size() ||
      platform::path::ascii_lower(tool_id) != kGitToolId) {
    log().warn(
        "corvanta_helper config_relative_module ignored=true reason=unsupported_tool tool_id={}",
        logging::sanitize_field(module.tool_id));
    return std::nullopt;
  }
  if (!module.package) {
    log().warn(
        "corvanta_helper config_relative_module ignored=true reason=missing_package tool_id={}",
        logging::sanitize_field(module.tool_id));
    return std::nullopt;
  }
  const InstallPackage& package = *module.package;
  const std::string url = common::trim_white_space(package.download_url);
  const std::string sha256 = common::trim_white_space(package.sha256);
  // Completeness is judged on trimmed text, so a URL or hash made only of spaces counts as
  // missing. The dependency built below still stores the values as given.
  if (url.empty() || sha256.empty()) {
    log().warn(
        "corvanta_helper config_relative_module ignored=true reason=incomplete_package "
        "tool_id={} file_name={}",
        logging::sanitize_field(module.tool_id), logging::sanitize_field(package.file_name));
    return std::nullopt;
  }
  log().info(
      "corvanta_helper config_git_dependency source=relative_module tool_id={} file_name={}",
      logging::sanitize_field(module.tool_id), logging::sanitize_field(package.file_name));
  // The name comes from kGitDependencyName rather than the reply, and the dependency gets no
  // arguments.
  return DependencyPackage{.name = std::string(kGitDependencyName),
                           .download_url = package.download_url,
                           .sha256 = package.sha256,
                           .arguments = {}};
}

}  // namespace

common::Expected<ConfiguredPackage, std::string> choose_item(const ConfigResponse& response,
                                                             HelperToolKind kind) {
  const ConfigItem* item = first_match(response, kind);
  // Only the first matching item is examined: if it lacks a package, URL or hash, the choice fails
  // even when a later item would be complete.
  if (!item || !item->package || item->package->download_url.empty() ||
      item->package->sha256.empty()) {
    return common::unexpected(
        fmt::format("configdata has no {} package entry", display_name(kind)));
  }
  const InstallPackage& package = *item->package;
  log().info("corvanta_helper config_received version={} file_name={}",
             logging::sanitize_field(package.version), logging::sanitize_field(package.file_name));
  ConfiguredPackage configured{.package = package, .dependencies = {}};
  // A dropped Git dependency never fails the choice; Claude's package is returned without it.
  if (kind == HelperToolKind::Claude) {
    if (auto git = git_dependency(*item)) configured.dependencies.push_back(std::move(*git));
  }
  return configured;
}

}  // namespace lumivane_lib::ai_tools::config
