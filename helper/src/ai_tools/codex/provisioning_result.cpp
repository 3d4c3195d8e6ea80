/*
 * Turns the JSON file written by the provisioning script into a ProvisionResult and judges it, and
 * also holds two text helpers used around provisioning. Parsing rejects a byte-order mark and a
 * key repeated within one object. It requires success and provisioned to be booleans, checks
 * existingProvisioned only when it is present, and requires each error field to be a string or
 * null. judge_provision_result then gives success, or a failure reason built from the error
 * fields.
 */
#include "ai_tools/codex/provisioning_result.h"

#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/unicode.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Parses strictly (trailing text is an error) and notes a key that repeats within one object;
// nlohmann keeps the last one silently.
common::Expected<Json, std::string> parse_without_duplicates(std::string_view bytes) {
  // Keeps one key set per object still open, so the same key may appear in a nested object and in
  // its parent. Only the first duplicate found is reported.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  // Always returns true so that no value is dropped; the callback only watches keys.
  const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& value) {
    if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == Json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == Json::parse_event_t::key && !open_objects.empty()) {
      const std::string key = value.get<std::string>();
      if (!open_objects.back().insert(key).second && !duplicate) duplicate = key;
    }
    return true;
  };
  // With exceptions off, malformed input comes back as a discarded value rather than a throw.
  // Because of this, a duplicate key is reported only when the text is otherwise valid JSON.
  Json document = Json::parse(bytes.begin(), bytes.end(), callback, /*allow_exceptions=*/false);
  if (document.is_discarded()) return common::unexpected(std::string("invalid JSON document"));
  if (duplicate) return common::unexpected(fmt::format("duplicate key {}", *duplicate));
  return document;
}

// A missing key and a non-boolean value each give an error naming the key; a number such as 1 is
// not accepted as true.
common::Expected<bool, std::string> required_bool(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return common::unexpected(fmt::format("missing key {}", key));
  if (!it->is_boolean()) return common::unexpected(fmt::format("key {} is not a boolean", key));
  return it->get<bool>();
}

// A missing key and null both give an empty optional; only a present non-string value, for example
// 5, is an error.
common::Expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                        const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return common::unexpected(fmt::format("key {} is not a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

common::Expected<ProvisionResult, std::string> parse_provision_result(std::string_view bytes) {
  // nlohmann skips a byte-order mark; the script never writes one, so one means another writer.
  if (bytes.starts_with(kByteOrderMark)) {
    return common::unexpected(std::string("unexpected byte-order mark"));
  }
  auto document = parse_without_duplicates(bytes);
  if (!document) return common::unexpected(document.error());
  // A top-level array or scalar is rejected before any key is looked up.
  if (!document->is_object()) return common::unexpected(std::string("result is not an object"));
  ProvisionResult result;
  // success is checked before provisioned, so an error names the first bad key in that order.
  auto success = required_bool(*document, "success");
  if (!success) return common::unexpected(success.error());
  auto provisioned = required_bool(*document, "provisioned");
  if (!provisioned) return common::unexpected(provisioned.error());
  result.success = *success;
  result.provisioned = *provisioned;
  // When existingProvisioned is absent, the field keeps whatever value ProvisionResult starts
  // with.
  if (document->contains("existingProvisioned")) {
    auto existing = required_bool(*document, "existingProvisioned");
    if (!existing) return common::unexpected(existing.error());
    result.existing_provisioned = *existing;
  }
  // Each optional text key paired with the field it fills. The keys are read in this order, and
  // the first non-string value stops the whole parse.
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"errorCode", &result.error_code},
      {"errorMessage", &result.error_message},
      {"errorPhase", &result.error_phase},
      {"errorType", &result.error_type},
      {"fullyQualifiedErrorId", &result.fully_qualified_error_id},
      {"categoryInfo", &result.category_info},
  };
  for (const auto& [key, field] : texts) {
    auto text = optional_text(*document, key);
    if (!text) return common::unexpected(text.error());
    *field = std::move(*text);
  }
  return result;
}

ProvisioningOutcome judge_provision_result(const ProvisionResult& result,
                                           std::string_view exit_code_text) {
  // Both flags must be true; success alone, with provisioned false, is judged as a failure.
  if (result.success && result.provisioned) {
    return ProvisioningSucceeded{.existing_provisioned = result.existing_provisioned};
  }
  // A missing field prints as "unknown" and a missing message gets a fixed fallback, so the reason
  // always carries every label.
  const auto or_unknown = [](const std::optional<std::string>& value) {
    return value.value_or("unknown");
  };
  return ProvisioningFailed{.reason = fmt::format(
      "code={} phase={} type={} fully_qualified_error_id={} category={} message={} exit_code={}",
      or_unknown(result.error_code), or_unknown(result.error_phase),
      or_unknown(result.error_type), or_unknown(result.fully_qualified_error_id),
      or_unknown(result.category_info),
      result.error_message.value_or("Add-AppxProvisionedPackage failed without details"),
      exit_code_text)};
}

// Decimal and zero-padded hex, for example 255 gives "255 (0x000000FF)"; no exit code gives
// "unavailable".
std::string provisioning_exit_code_text(std::optional<uint32_t> exit_code) {
  if (!exit_code) return "unavailable";
  return fmt::format("{} (0x{:08X})", *exit_code, *exit_code);
}

std::string sanitize_path_token(std::string_view text) {
  // Per character, not per byte: one "_" stands for a whole non-ASCII character.
  std::string token;
  // Keeps ASCII letters, digits and "-" and turns everything else into "_", for example "a.b c"
  // gives "a_b_c". The token can therefore carry no separator or dot into a folder name.
  for (const char32_t c : common::to_scalar_values(text)) {
    const bool keep = (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') ||
                      (c >= U'A' && c <= U'Z') || c == U'-';
    token += keep ? static_cast<char>(c) : '_';
  }
  return token;
}

}  // namespace lumivane_lib::ai_tools::codex
