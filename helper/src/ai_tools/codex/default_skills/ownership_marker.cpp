/*
 * Writes and reads the JSON marker that shows a skill folder was placed by this helper.
 * serialize_marker turns a SkillSnapshot into text. parse_marker accepts only the expected shape
 * with version 1 or 2. read_ownership_marker adds size limits on the file, and has_current_marker
 * compares only the name and bundle. A malformed, oversized or unreadable marker reads as no
 * marker at all, so callers treat that folder as not owned.
 */
#include "ai_tools/codex/default_skills/ownership_marker.h"

#include <nlohmann/json.hpp>

#include "ai_tools/codex/default_skills/skill_files.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

using Json = nlohmann::json;

// Each of the five members must be present with its type; extra members are ignored.
bool has_marker_shape(const Json& json) {
  return json.is_object() && json.contains("version") && json["version"].is_number_unsigned() &&
         json.contains("name") && json["name"].is_string() && json.contains("bundle") &&
         json["bundle"].is_string() && json.contains("files") && json["files"].is_object() &&
         json.contains("directories") && json["directories"].is_array();
}

}  // namespace

common::Expected<std::string, std::string> serialize_marker(const SkillSnapshot& snapshot) {
  // ordered_json keeps the members in the order they are set; std::map gives the files in byte
  // order of their paths.
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& [path, digest] : snapshot.files) files[path] = digest;
  nlohmann::ordered_json marker;
  marker["version"] = snapshot.version;
  marker["name"] = snapshot.name;
  marker["bundle"] = snapshot.bundle;
  marker["files"] = std::move(files);
  marker["directories"] = snapshot.directories;
  // dump throws on a string that is not valid UTF-8; the exception becomes an error message
  // instead.
  try {
    return marker.dump();
  } catch (const std::exception& error) {
    return common::unexpected(std::string(error.what()));
  }
}

std::optional<SkillSnapshot> parse_marker(std::string_view text) {
  // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !has_marker_shape(json)) return std::nullopt;
  const uint64_t version = json["version"].get<uint64_t>();
  if (version != 1 && version != 2) return std::nullopt;
  SkillSnapshot snapshot{.version = static_cast<uint32_t>(version),
                         .name = json["name"].get<std::string>(),
                         .bundle = json["bundle"].get<std::string>(),
                         .files = {},
                         .directories = {}};
  // One digest or directory that is not a string rejects the whole marker.
  for (const auto& [path, digest] : json["files"].items()) {
    if (!digest.is_string()) return std::nullopt;
    snapshot.files[path] = digest.get<std::string>();
  }
  for (const Json& folder : json["directories"]) {
    if (!folder.is_string()) return std::nullopt;
    snapshot.directories.push_back(folder.get<std::string>());
  }
  return snapshot;
}

std::optional<SkillSnapshot> read_ownership_marker(std::string_view skill_folder) {
  const std::string file = platform::path::join(skill_folder, kMarkerFileName);
  auto node = inspect(file);
  if (!node || node->kind != NodeKind::File || node->size > kMarkerSizeLimit) return std::nullopt;
  auto text = platform::file_ops::read_file(file);
  // The size is checked again after reading, because the file may have grown since it was
  // inspected.
  if (!text || text->size() > kMarkerSizeLimit) return std::nullopt;
  return parse_marker(*text);
}

bool has_current_marker(std::string_view skill_folder, std::string_view name,
                        std::string_view version) {
  auto marker = read_ownership_marker(skill_folder);
  // Only name and bundle are compared; the listed files and directories are not checked against
  // the folder.
  return marker && marker->name == name && marker->bundle == version;
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
