/*
 * Decides where the portable install lives and checks executable paths taken from the manifest.
 * install_root builds the root from LOCALAPPDATA. manifest_entry_relative_path normalizes an
 * executable path to backslashes and rejects any part that is not a plain name.
 * resolve_entry_executable reduces that path to its file name. make_token gives each run a name
 * part made of the process id and the wall-clock time.
 */
#include "ai_tools/codex/portable/layout.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process_id.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

// Splits on '\\' only, keeping empty parts, so "a\\\\b" gives "a", "" and "b". Callers convert '/'
// first.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A colon is refused so that a part cannot name a drive or a stream.
bool is_plain_name(std::string_view component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find(':') == std::string_view::npos;
}

}  // namespace

common::Expected<std::string, std::string> install_root() {
  const std::optional<std::string> local = platform::env::get("LOCALAPPDATA");
  if (!local || local->empty()) {
    return common::unexpected(std::string("LOCALAPPDATA is not available"));
  }
  // For example, LOCALAPPDATA set to D:\L gives D:\L\Programs\Codex.
  return platform::path::join(platform::path::join(*local, "Programs"), "Codex");
}

common::Expected<std::string, std::string> manifest_entry_relative_path(
    std::string_view executable) {
  if (executable.empty()) return common::unexpected(std::string("manifest executable path is empty"));
  std::string relative(executable);
  for (char& c : relative) {
    // Done before splitting, so "app/Codex.exe" becomes "app\\Codex.exe" and is checked part by
    // part.
    if (c == '/') c = '\\';
  }
  // A leading, trailing or doubled separator leaves an empty part, so each of these fails. Nothing
  // is collapsed the way enclosed_name does.
  for (std::string_view component : components(relative)) {
    if (!is_plain_name(component)) {
      return common::unexpected(
          fmt::format("manifest executable is not a safe relative path: {}", executable));
    }
  }
  return relative;
}

common::Expected<std::string, std::string> resolve_entry_executable(std::string_view executable) {
  auto relative = manifest_entry_relative_path(executable);
  if (!relative) return common::unexpected(relative.error());
  std::string name = platform::path::file_name(*relative);
  if (name.empty()) return common::unexpected(std::string("manifest executable has no file name"));
  return name;
}

std::string make_token() {
  const auto since_epoch = platform::clock().now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // For example, process 412 at 987654321 ns gives "412-987654321". A clock before the epoch gives
  // 0 in place of a negative count.
  return fmt::format("{}-{}", platform::current_process_id(), nanos < 0 ? 0 : nanos);
}

}  // namespace lumivane_lib::ai_tools::codex::portable
