// elevated-result.json: the record the elevated step leaves for the route.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ai_tools/claude/claude.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

using Failure = common::Unexpected<std::string>;
using ordered = nlohmann::ordered_json;

// An absent text becomes JSON null, so both error keys are always written.
ordered optional_text(const std::optional<std::string>& text) {
  return text ? ordered(*text) : ordered(nullptr);
}

// Only a real JSON boolean is accepted: a missing key, "success": 1 and "success": "true" all
// fail.
common::Expected<bool, std::string> flag(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return Failure{fmt::format("missing boolean field {}", key)};
  return it->get<bool>();
}

// A missing key and an explicit null both give an empty optional; any other type, such as a
// number, is a failure.
common::Expected<std::optional<std::string>, std::string> text_or_null(const nlohmann::json& object,
                                                                       const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Failure{fmt::format("field {} is neither text nor null", key)};
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// The ordered type keeps the keys in the order written here. The dump uses an indent of two
// spaces, and invalid UTF-8 in the messages is replaced rather than raising an error.
std::string encode_result(const ElevatedClaudeInstallResult& result) {
  ordered record;
  record["success"] = result.success;
  record["rebootRequired"] = result.reboot_required;
  record["msixInstalled"] = result.msix_installed;
  record["gitInstalled"] = result.git_installed;
  record["vmpEnabledBefore"] = result.vmp_enabled_before;
  record["vmpEnabledAfter"] = result.vmp_enabled_after;
  record["errorCode"] = optional_text(result.error_code);
  record["errorMessage"] = optional_text(result.error_message);
  return record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

common::Expected<ElevatedClaudeInstallResult, std::string> decode_result(std::string_view text) {
  // Parsing without exceptions: malformed text gives a discarded value, which is turned into a
  // failure here.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return Failure{"not a JSON object"};
  ElevatedClaudeInstallResult result;
  // Pairs each key with its field so that one loop reads all six; the first bad key stops
  // decoding, and no partly filled result is returned.
  const std::pair<const char*, bool*> flags[] = {
      {"success", &result.success},
      {"rebootRequired", &result.reboot_required},
      {"msixInstalled", &result.msix_installed},
      {"gitInstalled", &result.git_installed},
      {"vmpEnabledBefore", &result.vmp_enabled_before},
      {"vmpEnabledAfter", &result.vmp_enabled_after}};
  for (const auto& [key, target] : flags) {
    auto read = flag(value, key);
    if (!read) return Failure{read.error()};
    *target = *read;
  }
  auto code = text_or_null(value, "errorCode");
  if (!code) return Failure{code.error()};
  auto message = text_or_null(value, "errorMessage");
  if (!message) return Failure{message.error()};
  // Assigned only after both texts have been read without error.
  result.error_code = std::move(*code);
  result.error_message = std::move(*message);
  return result;
}

// The record is written to "<path>.tmp", synced and closed, then moved over the path with replace
// and write-through, so a reader finds either the old record or the whole new one.
TextResult write_result_file(std::string_view path, const ElevatedClaudeInstallResult& result) {
  if (auto made = platform::file_ops::create_directories(platform::path::parent(path)); !made) {
    return Failure{fmt::format("create result parent directory failed: {}", made.error().message)};
  }
  std::string text;
  // Encoding errors come back as failure text instead of leaving the function as exceptions.
  try {
    text = encode_result(result);
  } catch (const std::exception& error) {
    return Failure{fmt::format("encode result JSON failed: {}", error.what())};
  }
  const std::string temporary = std::string(path) + ".tmp";
  (void)platform::file_ops::remove_file(temporary);
  // A temporary left by an earlier run is removed first; the result of that removal is ignored.
  auto file = platform::create_new_file(temporary);
  if (!file) return Failure{fmt::format("write {} failed: {}", temporary, file.error().message)};
  if (auto written = file->write_all(std::as_bytes(std::span(text.data(), text.size()))); !written) {
    return Failure{fmt::format("write {} failed: {}", temporary, written.error().message)};
  }
  if (auto synced = file->sync(); !synced) {
    return Failure{fmt::format("write {} failed: {}", temporary, synced.error().message)};
  }
  // Closed before the move, so no handle is held on the file when it is renamed over the path.
  file->close();
  if (auto moved = platform::file_ops::move_file(temporary, path,
                                                 {.replace_existing = true, .write_through = true});
      !moved) {
    // If this fails, the .tmp file stays behind.
    return Failure{fmt::format("replace {} with {} failed: {}", path, temporary, moved.error().message)};
  }
  return {};
}

}  // namespace lumivane_lib::ai_tools::claude
