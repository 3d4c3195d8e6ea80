/*
 * Finds the newest healthy current-user MSIX package for a requested tool and reports its install
 * folder, version and launcher. query_msix_tool activates the package manager, lists the current
 * user's packages and passes each one to consider, which all share one optional Kept that holds
 * the best package so far. consider matches the package name against kDescriptors without regard
 * to case, skips packages whose status issues are not benign, and replaces Kept only with a
 * strictly newer version. The launcher comes from the manifest's application executable first,
 * then from the descriptor's fallback paths, and relative_entry_path checks both before they are
 * joined to the install folder.
 */
#include "ai_tools/inventory/msix/query.h"

#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai_tools/inventory/inventory.h"
#include "ai_tools/inventory/msix/manifest.h"
#include "ai_tools/inventory/msix/status.h"
#include "logging/logger.h"
#include "platform/name_rules.h"
#include "platform/packages.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::inventory::msix {
namespace {

namespace pkg = platform::packages;
namespace path = platform::path;

// One known package: its name, up to two fallback launcher paths relative to the install folder,
// the tool it stands for, and whether the verify status counts as an issue.
struct MsixToolDescriptor {
  std::string_view package_name;
  std::array<std::string_view, 2> launchers;  // empty entries are unused
  AiToolId tool;
  // Passed to package_status_issues as include_verify, so a VerifyIsOK=false issue is collected
  // only for rows that set this.
  bool read_verify;
};

// descriptor_for returns the first row whose name matches, so each package name should appear once
// here.
constexpr std::array<MsixToolDescriptor, 2> kDescriptors = {{
    {"OpenAI.Codex", {"app\\ChatGPT.exe", "app\\Codex.exe"}, AiToolId::ChatGptCodex, true},
    {"Claude", {"app\\Claude.exe", ""}, AiToolId::Claude, false},
}};

// The function-local static binds the logger on the first call, and every later call reuses that
// reference.
spdlog::logger& log() {
  static spdlog::logger& logger = logging::logger(kLogTarget);
  return logger;
}

// Both sides are ASCII-lowered, so "openai.codex" finds the first row; the pointer refers into the
// constexpr table, and nullptr means the package belongs to no known tool.
const MsixToolDescriptor* descriptor_for(std::string_view package_name) {
  for (const auto& row : kDescriptors) {
    if (path::ascii_lower(row.package_name) == path::ascii_lower(package_name)) return &row;
  }
  return nullptr;
}

// location\relative when the relative path is safe and names an existing file.
std::optional<std::string> existing_entry(const std::string& location, std::string_view relative) {
  // Absolute, drive-prefixed or ".." paths are rejected here, so the join below stays inside
  // location.
  auto safe = relative_entry_path(relative);
  if (!safe) return std::nullopt;
  std::string joined = path::join(location, *safe);
  if (!is_existing_file(joined)) return std::nullopt;
  return joined;
}

// Each failure (read, parse, missing entry) logs a warning and yields nullopt, which makes
// consider fall back to the descriptor's launcher list.
std::optional<std::string> manifest_launcher(AiToolId tool, const std::string& location) {
  const std::string manifest_path = path::join(location, "AppxManifest.xml");
  auto text = read_text_file(manifest_path);
  if (!text) {
    log().warn("ai_tools inventory_manifest_read_failed tool_id={} manifest={} error={}",
               to_string(tool), manifest_path, text.error());
    return std::nullopt;
  }
  auto manifest = parse_appx_manifest(*text);
  if (!manifest) {
    log().warn("ai_tools inventory_manifest_parse_failed tool_id={} manifest={} error={}",
               to_string(tool), manifest_path, manifest.error());
    return std::nullopt;
  }
  auto launcher = existing_entry(location, manifest->application_executable);
  if (!launcher) {
    log().warn("ai_tools inventory_manifest_entry_missing tool_id={} manifest={}", to_string(tool),
               manifest_path);
  }
  return launcher;
}

// The version is kept as pkg::Version so that operator< can compare packages; info carries only
// its text form.
struct Kept {
  pkg::Version version;
  InstalledToolInfo info;
};

// Used only in the unhealthy-package log line, where a version that cannot be read should not stop
// the warning.
std::string version_or_unknown(const pkg::PackageId& id) {
  auto version = id.version();
  return version ? version->text() : "unknown";
}

// One package of the listing; a query error ends the whole query.
common::Expected<void, std::string> consider(const pkg::Package& package, AiToolId tool,
                                             std::optional<Kept>* kept) {
  // Failures to read the id, name or status skip only this package; the listing goes on.
  auto id = package.id();
  if (!id) {
    log().warn("ai_tools inventory_package_id_failed error={}", id.error().message);
    return {};
  }
  auto name = id->name();
  if (!name) {
    log().warn("ai_tools inventory_package_name_failed error={}", name.error().message);
    return {};
  }
  const MsixToolDescriptor* row = descriptor_for(*name);
  // Packages of other tools, or with unknown names, return success and leave kept untouched.
  if (!row || row->tool != tool) return {};
  const std::string identity = *name;
  auto issues = package_status_issues(package, row->read_verify);
  if (!issues) {
    log().warn("ai_tools inventory_package_status_probe_failed tool_id={} identity={} error={}",
               to_string(tool), identity, issues.error());
    return {};
  }
  if (!issues_are_benign(tool, *issues)) {
    log().warn("ai_tools inventory_package_unhealthy tool_id={} identity={} version={} status_issues={}",
               to_string(tool), identity, version_or_unknown(*id), fmt::join(*issues, ","));
    return {};
  }
  // From here on a failure is returned as an error, and query_msix_tool stops the whole query on
  // it.
  auto version = id->version();
  if (!version) {
    return common::unexpected(fmt::format("read {} package version: {}", identity, version.error().message));
  }
  auto location = package.installed_location();
  if (!location) {
    return common::unexpected(fmt::format("read {} install location: {}", identity, location.error().message));
  }
  std::optional<std::string> launcher = manifest_launcher(tool, *location);
  // Tries the fallback paths in order until one exists; an empty entry ends the list, so the
  // second row tries only app\Claude.exe when the manifest gives no launcher.
  for (std::string_view candidate : row->launchers) {
    if (launcher || candidate.empty()) break;
    launcher = existing_entry(*location, candidate);
  }
  // An older or equal version keeps the earlier package, so with two packages at the same version
  // the first one listed wins; a package with no launcher found can still be kept.
  if (*kept && !((*kept)->version < *version)) return {};
  *kept = Kept{*version, {.tool = tool, .installed = true, .install_root = *location,
                          .version = version->text(), .launcher = launcher}};
  return {};
}

}  // namespace

// Splits on both slash kinds, drops empty and "." parts, and joins the rest with backslashes;
// "./app/Codex.exe" becomes "app\Codex.exe", while "..\x.exe", "\x.exe" and "C:x.exe" give
// nullopt.
std::optional<std::string> relative_entry_path(std::string_view text) {
  if (text.empty() || text.front() == '\\' || text.front() == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= lets the text after the last separator become a part, even an empty one; "app\" yields
  // "app" and "", and the loop ends once start passes the size.
  while (start <= text.size()) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // A drive ("C:", "C:x") or device prefix on the first component makes the path absolute or
  // drive-relative.
  if (parts.front().size() >= 2 && parts.front()[1] == ':') return std::nullopt;
  std::string out;
  for (std::string_view part : parts) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    // Each kept part must be a name that Windows can store as a file or folder name.
    if (!platform::path::windows_can_hold_name(part)) return std::nullopt;  // "CON", "a.", ...
    if (!out.empty()) out += '\\';
    out += part;
  }
  // Text made only of "." parts and separators, such as "./", leaves nothing to return.
  if (out.empty()) return std::nullopt;
  return out;
}

common::Expected<InstalledToolInfo, std::string> query_msix_tool(AiToolId tool) {
  auto manager = pkg::PackageManager::activate();
  if (!manager) return common::unexpected("activate PackageManager: " + manager.error().message);
  // The error text below calls this listing the current user's packages.
  auto packages = manager->find_packages_for_user("");
  if (!packages) {
    return common::unexpected("enumerate current-user packages: " + packages.error().message);
  }
  std::optional<Kept> kept;
  for (const pkg::Package& package : *packages) {
    // consider logs and skips per-package problems itself; only the errors it returns end the
    // scan.
    if (auto considered = consider(package, tool, &kept); !considered) {
      return common::unexpected(std::move(considered.error()));
    }
  }
  // No matching healthy package: the result has only the tool set, with every other field default.
  if (!kept) return InstalledToolInfo{.tool = tool};
  return std::move(kept->info);
}

}  // namespace lumivane_lib::ai_tools::inventory::msix
