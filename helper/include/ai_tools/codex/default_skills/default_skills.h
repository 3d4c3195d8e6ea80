// Default Codex skills: the skill bundles that corvanta_helper carries as ZIP data are placed
// into the Codex home's skills folder, each installed skill folder with an ownership marker, and
// the product's front-end settings are mirrored into the Codex home afterwards (key_file_sync.h).
// Only folders that are missing, empty or carry our marker are ever replaced or removed.
// Paths are Windows paths of the machine; every failure is a text for the caller's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

using TextResult = common::Expected<void, std::string>;

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::codex::default_skills";
inline constexpr std::string_view kMarkerFileName = ".corvanta-default-skill.json";
inline constexpr std::string_view kPresentationSkill = "presentation-skill";
inline constexpr uint64_t kSizeLimit = 16 * 1024 * 1024;
inline constexpr uint64_t kMarkerSizeLimit = 65536;
inline constexpr uint32_t kMarkerVersion = 2;

// One bundle as the program carries it: the ZIP bytes and what the bundle promises.
struct SkillBundle {
  std::span<const uint8_t> zip;
  std::vector<std::string> skills;  // top-level folders of the ZIP, in install order
  size_t max_entries = 0;           // for the ZIP and for each installed skill
  bool removes_obsolete = false;    // owned skills the bundle no longer holds are removed
};

// The ownership marker of an installed skill folder.
struct SkillSnapshot {
  uint32_t version = kMarkerVersion;
  std::string name;
  std::string bundle;                        // the bundle version
  std::map<std::string, std::string> files;  // relative path ("/" separators) -> SHA-256 hex
  std::vector<std::string> directories;      // relative paths in byte order
};

// Installs both bundles (the second also when the first failed), then syncs the key file.
// The error gathers the bundles' texts ("default skills: ...; presentation skill: ...").
TextResult install_default_skills();

// CODEX_HOME when set and not empty, else %USERPROFILE%\.codex; it must be absolute.
common::Expected<std::string, std::string> codex_home();

// The bundle version: lowercase hex SHA-256 of the ZIP bytes.
std::string bundle_version(std::span<const uint8_t> zip);

// Installs one bundle into the skills folder unless every skill carries a marker of this version.
TextResult install_bundle(std::string_view skills_folder, const SkillBundle& bundle);

// The marker of a skill folder, or nothing when it is missing, too large, or not a marker.
std::optional<SkillSnapshot> read_ownership_marker(std::string_view skill_folder);

// Whether the skill folder's marker names the skill `name` of the bundle version `version`.
bool has_current_marker(std::string_view skill_folder, std::string_view name,
                        std::string_view version);

// Removes owned skill folders (marker names the folder) that are not in `names`;
// presentation-skill is never removed here.
TextResult remove_obsolete_skills(std::string_view skills_folder,
                                  const std::vector<std::string>& names);

}  // namespace lumivane_lib::ai_tools::codex::default_skills
