// The ownership marker of a freshly unpacked skill: every file's SHA-256 and every folder,
// gathered by walking the skill folder, then written as .corvanta-default-skill.json into it.
#pragma once

#include <string_view>

#include "ai_tools/codex/default_skills/default_skills.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

struct SnapshotRequest {
  std::string_view folder;   // the skill folder (in staging)
  std::string_view name;     // the skill
  std::string_view bundle;   // the bundle version
  size_t max_entries = 0;    // files and folders together
};

common::Expected<SkillSnapshot, std::string> take_snapshot(const SnapshotRequest& request);

// Takes the snapshot and writes it as the folder's marker.
TextResult write_ownership_marker(const SnapshotRequest& request);

}  // namespace lumivane_lib::ai_tools::codex::default_skills
