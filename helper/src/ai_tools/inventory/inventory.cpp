/*
 * Detects whether an AI tool is installed and where its launcher is. query_installed chooses a
 * detector per tool. Three tools use uninstall-based detectors, and ChatGptCodex is first looked
 * for as a portable copy under LOCALAPPDATA\Programs\Codex. Otherwise the MSIX package query
 * decides, and Claude falls back to an uninstall-based detector when no package is installed. The
 * file helpers here treat any platform error as absence, and a launcher is accepted only as a
 * non-empty regular file whose final entry is not a link.
 */
#include "ai_tools/inventory/inventory.h"

#include <filesystem>

#include "ai_tools/inventory/msix/manifest.h"
#include "ai_tools/inventory/msix/query.h"
#include "ai_tools/inventory/uninstall/uninstall.h"
#include "common/unicode.h"
#include "logging/logger.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::inventory {
namespace {

namespace path = platform::path;

// The portable copy counts only if this marker file exists in its root folder.
constexpr std::string_view kPortableMarker = ".corvanta-portable";

// What a path names through the platform; an error counts as nothing there.
platform::file_ops::EntryKind kind_of(std::string_view windows_path,
                                      platform::file_ops::Links links) {
  auto kind = platform::file_ops::entry_kind(windows_path, links);
  // Every error is folded into Missing, so callers cannot tell a denied path from an absent one.
  return kind ? *kind : platform::file_ops::EntryKind::Missing;
}

std::optional<std::string> portable_launcher(const std::string& root,
                                             const std::optional<msix::AppxManifestInfo>& manifest) {
  // The manifest's executable is tried first as given, then only its file name at the root, then
  // two fixed names in order. For example, a missing app\Codex.exe is retried as Codex.exe under
  // the root.
  if (manifest) {
    if (auto hit = resolve_relative_launcher(root, manifest->application_executable)) return hit;
    // The executable's last component directly under the root.
    auto safe = msix::relative_entry_path(manifest->application_executable);
    if (safe) {
      if (auto hit = resolve_relative_launcher(root, path::file_name(*safe))) return hit;
    }
  }
  for (std::string_view candidate : {"app\\ChatGPT.exe", "app\\Codex.exe"}) {
    if (auto hit = resolve_relative_launcher(root, candidate)) return hit;
  }
  return std::nullopt;
}

common::Expected<InstalledToolInfo, AiToolsError> query_failed(AiToolId tool,
                                                              const std::string& error) {
  // The underlying error text is only logged; the returned error is retryable and carries the code
  // with no detail.
  logging::logger(kLogTarget)
      .error("ai_tools installer_inventory_query_failed tool_id={} error={}", to_string(tool), error);
  return common::unexpected(AiToolsError::make(codes::kInstalledInfoQueryFailed,
                                               AiToolsErrorKind::InstalledInfoQueryFailed, true));
}

}  // namespace

common::Expected<std::string, std::string> read_text_file(std::string_view path) {
  auto bytes = platform::file_ops::read_file(path);
  if (!bytes) return common::unexpected(bytes.error().message);
  // Bytes that are not valid UTF-8 are refused, so callers receive either text or an error
  // message, never raw bytes.
  if (!common::is_valid_utf8(*bytes)) return common::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

bool is_existing_folder(std::string_view path) {
  return kind_of(path, platform::file_ops::Links::Follow) ==
         platform::file_ops::EntryKind::Directory;
}

bool is_existing_file(std::string_view path) {
  return kind_of(path, platform::file_ops::Links::Follow) == platform::file_ops::EntryKind::File;
}

std::optional<std::string> resolve_relative_launcher(std::string_view root, std::string_view relative) {
  // A relative path that relative_entry_path refuses is never joined to the root.
  auto safe = msix::relative_entry_path(relative);
  if (!safe) return std::nullopt;
  std::string joined = path::join(root, *safe);
  // The entry itself, not what a link points to: a link (a reparse point) is refused.
  if (kind_of(joined, platform::file_ops::Links::Keep) != platform::file_ops::EntryKind::File) {
    return std::nullopt;
  }
  auto file = platform::open_for_read(joined);
  if (!file) return std::nullopt;
  auto size = file->size();
  // A file whose size cannot be read, or that is empty, is not accepted as a launcher.
  if (!size || *size == 0) return std::nullopt;
  return joined;
}

std::optional<InstalledToolInfo> query_portable_codex() {
  auto local = platform::env::get("LOCALAPPDATA");
  // Without LOCALAPPDATA there is nowhere to look, so no portable copy is reported.
  if (!local) return std::nullopt;
  const std::string root = path::join(path::join(*local, "Programs"), "Codex");
  if (!is_existing_folder(root) || !is_existing_file(path::join(root, kPortableMarker))) {
    return std::nullopt;
  }
  std::optional<msix::AppxManifestInfo> manifest;
  // A missing, non-UTF-8 or unparsable manifest is ignored. Detection then relies on the fixed
  // launcher names, and the version stays unset.
  if (auto text = read_text_file(path::join(root, "AppxManifest.xml"))) {
    if (auto parsed = msix::parse_appx_manifest(*text)) manifest = std::move(*parsed);
  }
  auto launcher = portable_launcher(root, manifest);
  // Without a launcher the folder is not reported as installed, even if the marker exists.
  if (!launcher) return std::nullopt;
  InstalledToolInfo info{.tool = AiToolId::ChatGptCodex, .installed = true, .install_root = root,
                         .launcher = std::move(launcher)};
  if (manifest) info.version = manifest->identity_version;
  return info;
}

common::Expected<InstalledToolInfo, AiToolsError> query_installed(AiToolId tool) {
  switch (tool) {
    case AiToolId::OpenCode: return uninstall::detect_opencode();
    case AiToolId::Hermes: return uninstall::detect_hermes();
    case AiToolId::DsHarness: return uninstall::detect_ds_harness();
    case AiToolId::ChatGptCodex:
      // A portable copy takes precedence over the package query; when none is found, control falls
      // through to that query.
      if (auto portable = query_portable_codex()) return std::move(*portable);
      break;
    default: break;
  }
  auto packaged = msix::query_msix_tool(tool);
  if (!packaged) return query_failed(tool, packaged.error());
  // The Claude fallback is used only when the package query succeeds and reports not installed; a
  // query error returns before reaching it.
  if (tool == AiToolId::Claude && !packaged->installed) return uninstall::detect_claude();
  return std::move(*packaged);
}

}  // namespace lumivane_lib::ai_tools::inventory
