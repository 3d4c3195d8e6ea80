/*
 * Detects desktop installs of four tools from the uninstall entries under kUninstallPath in
 * HKEY_CURRENT_USER, always read through the 64-bit view. Two detectors scan every subkey, filter
 * by DisplayName and other values, check that the executable exists, and keep the candidate with
 * the greatest parsed version. The other two open one fixed subkey and check its names.
 * resolve_uninstall_entry finds the install folder from InstallLocation or from the folder of the
 * UninstallString's command. Each failure ends in not_installed, which sets only the tool, after a
 * debug or warn log line.
 */
#include "ai_tools/inventory/uninstall/uninstall.h"

#include <charconv>

#include "ai_tools/inventory/inventory.h"
#include "common/unicode.h"
#include "logging/logger.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::inventory::uninstall {
namespace {

namespace reg = platform::registry;
namespace path = platform::path;

spdlog::logger& log() {
  static spdlog::logger& logger = logging::logger(kLogTarget);
  return logger;
}

// Every key used in this file lives under the current user's uninstall path; child appends one
// subkey name after a backslash.
reg::KeyPath uninstall_key() { return {reg::Root::CurrentUser, std::string(kUninstallPath)}; }

reg::KeyPath child(std::string_view name) {
  return {reg::Root::CurrentUser, std::string(kUninstallPath) + "\\" + std::string(name)};
}

// Opening a key for reading: it must exist.
platform::Status open_key(const reg::KeyPath& key) {
  // A failed existence probe passes its error through, and an absent key becomes a file-not-found
  // error naming the full path, so callers see one kind of failure.
  auto exists = reg::key_exists(key, reg::View::Native64);
  if (!exists) return exists.error();
  if (!*exists) {
    return platform::make_error(platform::win32::kFileNotFound,
                                "HKEY_CURRENT_USER\\" + key.subkey);
  }
  return {};
}

std::string or_unknown(const std::optional<std::string>& text) { return text.value_or("unknown"); }

// The executable of a DisplayIcon: the icon index (",0", ",-1") and surrounding quotes removed.
std::string icon_executable(std::string text) {
  // A trailing ",0", ",+1" or ",-1" is cut only when all that follows the comma is digits. For
  // "\"C:\x\tool.exe\",0" that leaves "\"C:\x\tool.exe\"", and stripping the quotes gives
  // C:\x\tool.exe. A comma followed by other text stays.
  const size_t comma = text.rfind(',');
  if (comma != std::string::npos) {
    std::string_view index = std::string_view(text).substr(comma + 1);
    if (!index.empty() && (index[0] == '+' || index[0] == '-')) index.remove_prefix(1);
    if (!index.empty() && index.find_first_not_of("0123456789") == std::string_view::npos) {
      text.erase(comma);
    }
  }
  while (!text.empty() && text.front() == '"') text.erase(0, 1);
  while (!text.empty() && text.back() == '"') text.pop_back();
  return common::trim_white_space(text);
}

std::optional<std::string> uninstall_command(const std::string& text) {
  std::string command;
  if (text.starts_with('"')) {
    const size_t end = text.find('"', 1);
    command = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (command.empty()) return std::nullopt;
  } else {
    const std::string lower = path::ascii_lower(text);
    size_t at = std::string::npos;
    for (const char* extension : {".exe", ".cmd", ".bat"}) {
      at = lower.find(extension);
      if (at != std::string::npos) break;
    }
    // All three extensions are four characters long, so at + 4 ends the cut just after the
    // extension.
    command = at == std::string::npos ? text : text.substr(0, at + 4);
  }
  command = common::trim_white_space(command);
  if (!path::is_absolute(command)) return std::nullopt;
  return command;
}

// A missing value never matches.
bool equals_ignore_case(const std::optional<std::string>& text, std::string_view expected) {
  return text && path::ascii_lower(*text) == path::ascii_lower(expected);
}

InstalledToolInfo not_installed(AiToolId tool) { return InstalledToolInfo{.tool = tool}; }

// The named subkey of a tool that has exactly one entry (Hermes, the Claude fallback).
std::optional<reg::KeyPath> open_named_entry(AiToolId tool, std::string_view subkey) {
  // The parent key is checked first, so a missing uninstall key and a missing entry log different
  // debug events.
  if (auto opened = open_key(uninstall_key()); !opened) {
    log().debug("ai_tools uninstall_key_unavailable tool_id={} uninstall_path={} error={}",
                to_string(tool), kUninstallPath, opened.error().message);
    return std::nullopt;
  }
  const reg::KeyPath entry = child(subkey);
  if (auto opened = open_key(entry); !opened) {
    log().debug("ai_tools uninstall_entry_unavailable tool_id={} subkey={} error={}",
                to_string(tool), subkey, opened.error().message);
    return std::nullopt;
  }
  return entry;
}

void warn_mismatch(AiToolId tool, std::string_view subkey, const std::optional<std::string>& name,
                   const std::optional<std::string>& publisher) {
  log().warn("ai_tools uninstall_entry_mismatch tool_id={} subkey={} display_name={} publisher={}",
             to_string(tool), subkey, name.value_or(""), publisher.value_or(""));
}

// A candidate of a scan: kept when its version is strictly greater than the one kept so far.
struct Candidate {
  InstalledToolInfo info;
  // Parsed version numbers, compared element by element through vector's operator<.
  std::vector<uint64_t> parts;
};

// Equal parts keep the earlier candidate. A shorter prefix counts as less, so "1.2.0" ({1,2,0})
// replaces "1.2" ({1,2}), and an entry with no version (empty parts) loses to any entry that has
// one.
bool replaces(const std::optional<Candidate>& kept, const std::vector<uint64_t>& parts) {
  return !kept || kept->parts < parts;
}

// Every subkey of the uninstall key; nothing (with the tool's debug line) when it cannot be read.
std::optional<std::vector<std::string>> scan(std::string_view unavailable_event) {
  auto names = reg::subkeys(uninstall_key(), reg::View::Native64);
  if (!names) {
    log().debug("ai_tools {} error={}", unavailable_event, names.error().message);
    return std::nullopt;
  }
  return std::move(*names);
}

}  // namespace

// nullopt gives an empty vector. Otherwise each dot-separated piece becomes one number, and a
// leading '+' is dropped; a piece that is not all digits, or that overflows, counts as 0, so
// "2.0-rc1.7" gives {2,0,7}.
std::vector<uint64_t> parse_version_parts(std::optional<std::string_view> text) {
  std::vector<uint64_t> parts;
  if (!text) return parts;
  std::string_view rest = *text;
  while (true) {
    const size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (part.starts_with('+')) part.remove_prefix(1);
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    const bool valid = !part.empty() && ec == std::errc() && end == part.data() + part.size();
    parts.push_back(valid ? value : 0);
    if (dot == std::string_view::npos) return parts;
    rest.remove_prefix(dot + 1);
  }
}

// REG_SZ and REG_EXPAND_SZ are decoded as strings, and REG_MULTI_SZ items are joined with
// newlines. Any other type, a decoding failure, or text that is blank after trimming gives
// nullopt, so callers never receive an empty string.
std::optional<std::string> read_text(const reg::KeyPath& key, std::string_view name) {
  auto value = reg::query_value(key, name, reg::View::Native64);
  if (!value) return std::nullopt;
  std::string text;
  if (value->type == reg::Type::Sz || value->type == reg::Type::ExpandSz) {
    auto decoded = value->as_string();
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else if (value->type == reg::Type::MultiSz) {
    auto items = value->as_multi_string();
    if (!items) return std::nullopt;
    for (size_t i = 0; i < items->size(); ++i) text += (i ? "\n" : "") + (*items)[i];
  } else {
    return std::nullopt;
  }
  text = common::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  return text;
}

// InstallLocation wins only when it is absolute and names an existing folder. Otherwise the folder
// of the uninstall command is returned, and that folder is not checked for existence.
std::optional<std::string> resolve_uninstall_entry(const reg::KeyPath& subkey) {
  if (auto location = read_text(subkey, "InstallLocation");
      location && path::is_absolute(*location) && is_existing_folder(*location)) {
    return location;
  }
  auto uninstall = read_text(subkey, "UninstallString");
  if (!uninstall) return std::nullopt;
  auto command = uninstall_command(*uninstall);
  if (!command) return std::nullopt;
  return path::parent(*command);
}

// An entry qualifies when its lowered DisplayName is exactly the tool name, or the name followed
// by a space and more text with a matching Publisher, and when its DisplayIcon names an existing
// absolute opencode.exe.
InstalledToolInfo detect_opencode() {
  auto names = scan("opencode_uninstall_key_unavailable");
  if (!names) return not_installed(AiToolId::OpenCode);
  std::optional<Candidate> kept;
  for (const std::string& name : *names) {
    const reg::KeyPath entry = child(name);
    const auto display = read_text(entry, "DisplayName");
    const std::string lower = path::ascii_lower(display.value_or(""));
    const bool named = lower == "opencode" ||
                       (lower.starts_with("opencode ") &&
                        equals_ignore_case(read_text(entry, "Publisher"), "OpenCode"));
    if (!named) continue;
    const auto icon = read_text(entry, "DisplayIcon");
    if (!icon) continue;
    const std::string executable = icon_executable(*icon);
    if (!path::is_absolute(executable) ||
        path::ascii_lower(path::file_name(executable)) != "opencode.exe" ||
        !is_existing_file(executable)) {
      continue;
    }
    const auto version = read_text(entry, "DisplayVersion");
    auto parts = parse_version_parts(version);
    // Only a strictly greater version replaces the kept candidate, so scan order decides ties.
    if (!replaces(kept, parts)) continue;
    kept = Candidate{{.tool = AiToolId::OpenCode, .installed = true,
                      .install_root = path::parent(executable), .version = version,
                      .launcher = executable},
                     std::move(parts)};
  }
  return kept ? kept->info : not_installed(AiToolId::OpenCode);
}

// Needs both DisplayName and Publisher to match. The launcher must then exist under the resolved
// folder, and a missing launcher is logged and reported as not installed.
InstalledToolInfo detect_hermes() {
  constexpr AiToolId tool = AiToolId::Hermes;
  auto entry = open_named_entry(tool, "Hermes");
  if (!entry) return not_installed(tool);
  const auto display = read_text(*entry, "DisplayName");
  const auto publisher = read_text(*entry, "Publisher");
  if (!equals_ignore_case(display, "Hermes") || !equals_ignore_case(publisher, "Hermes")) {
    warn_mismatch(tool, "Hermes", display, publisher);
    return not_installed(tool);
  }
  auto root = resolve_uninstall_entry(*entry);
  if (!root) return not_installed(tool);
  const std::string launcher = path::join(*root, "Start-Hermes.exe");
  if (!is_existing_file(launcher)) {
    log().warn("ai_tools registered_launcher_missing tool_id={} install_root={}", to_string(tool), *root);
    return not_installed(tool);
  }
  return {.tool = tool, .installed = true, .install_root = *root,
          .version = read_text(*entry, "DisplayVersion"), .launcher = launcher};
}

// Matches on DisplayName alone. Each entry that has a folder and an existing executable is logged
// with whether it replaced the kept candidate, and the final choice is logged once more.
InstalledToolInfo detect_ds_harness() {
  auto names = scan("ds_harness_uninstall_key_unavailable");
  if (!names) return not_installed(AiToolId::DsHarness);
  std::optional<Candidate> kept;
  for (const std::string& name : *names) {
    const reg::KeyPath entry = child(name);
    const auto display = read_text(entry, "DisplayName");
    const std::string lower = path::ascii_lower(display.value_or(""));
    if (lower != "deepseek harness" && !lower.starts_with("deepseek harness ")) continue;
    auto root = resolve_uninstall_entry(entry);
    if (!root) {
      // display has a value here, because an absent name lowers to an empty string and was skipped
      // above.
      log().warn("ai_tools ds_harness_install_root_missing subkey={} display_name={}", name,
                 *display);
      continue;
    }
    const std::string executable = path::join(*root, "DeepSeek Harness.exe");
    if (!is_existing_file(executable)) {
      log().warn("ai_tools ds_harness_launcher_missing subkey={} executable={}", name, executable);
      continue;
    }
    const auto version = read_text(entry, "DisplayVersion");
    auto parts = parse_version_parts(version);
    const bool selected = replaces(kept, parts);
    log().info("ai_tools ds_harness_candidate subkey={} version={} executable={} selected={}", name,
               or_unknown(version), executable, selected);
    if (!selected) continue;
    kept = Candidate{{.tool = AiToolId::DsHarness, .installed = true, .install_root = *root,
                      .version = version, .launcher = executable},
                     std::move(parts)};
  }
  if (!kept) return not_installed(AiToolId::DsHarness);
  log().info("ai_tools ds_harness_detected version={} executable={}", or_unknown(kept->info.version),
             or_unknown(kept->info.launcher));
  return kept->info;
}

// Checks only DisplayName. The launcher is looked for in the install folder first and then in its
// app subfolder, and the first one that exists is returned.
InstalledToolInfo detect_claude() {
  constexpr AiToolId tool = AiToolId::Claude;
  auto entry = open_named_entry(tool, "AnthropicClaude");
  if (!entry) return not_installed(tool);
  const auto display = read_text(*entry, "DisplayName");
  if (!equals_ignore_case(display, "Claude")) {
    warn_mismatch(tool, "AnthropicClaude", display, read_text(*entry, "Publisher"));
    return not_installed(tool);
  }
  auto root = resolve_uninstall_entry(*entry);
  if (!root) return not_installed(tool);
  for (const char* relative : {"Claude.exe", "app\\Claude.exe"}) {
    const std::string launcher = path::join(*root, relative);
    if (is_existing_file(launcher)) {
      return {.tool = tool, .installed = true, .install_root = *root,
              .version = read_text(*entry, "DisplayVersion"), .launcher = launcher};
    }
  }
  log().warn("ai_tools registered_launcher_missing tool_id={} install_root={}", to_string(tool), *root);
  return not_installed(tool);
}

}  // namespace lumivane_lib::ai_tools::inventory::uninstall
