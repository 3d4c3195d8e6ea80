// The ownership marker's file form: one compact JSON object with the members "version", "name",
// "bundle", "files" and "directories" in that order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_tools/codex/default_skills/default_skills.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

// The compact JSON text, or the serializer's complaint.
common::Expected<std::string, std::string> serialize_marker(const SkillSnapshot& snapshot);

// The snapshot in a marker's text; nothing unless every member is there with its type and the
// version is 1 or 2.
std::optional<SkillSnapshot> parse_marker(std::string_view text);

}  // namespace lumivane_lib::ai_tools::codex::default_skills
