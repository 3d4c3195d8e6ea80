/*
 * Finds the full paths of two Windows system programs from environment variables, and uses a
 * candidate path only when it exists and is not a directory. PowerShell falls back to a bare
 * program name for the search path to resolve, while taskkill falls back to a fixed path under
 * C:\Windows.
 */
#include "ai_tools/powershell/system_programs.h"

#include <optional>

#include "platform/env.h"
#include "platform/file_writer.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::powershell {
namespace {

// A path whose attributes cannot be read counts as not a file, so a missing candidate falls
// through to the fallback.
bool is_file(const std::string& path) {
  auto attributes = platform::file_writer::get_attributes(path);
  return attributes.ok() && (*attributes & platform::file_writer::kAttributeDirectory) == 0;
}

// An unset variable and one set to an empty string both give nullopt, so neither is joined into a
// path.
std::optional<std::string> non_empty_variable(std::string_view name) {
  auto value = platform::env::get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string powershell_executable() {
  if (auto windir = non_empty_variable("WINDIR")) {
    std::string path =
        platform::path::join(*windir, "System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    if (is_file(path)) return path;
  }
  return "powershell.exe";
}

std::string taskkill_executable() {
  auto root = non_empty_variable("SystemRoot");
  if (!root) root = non_empty_variable("WINDIR");
  if (root) {
    std::string path = platform::path::join(*root, "System32\\taskkill.exe");
    if (is_file(path)) return path;
  }
  return "C:\\Windows\\System32\\taskkill.exe";
}

}  // namespace lumivane_lib::ai_tools::powershell
