// Moves one unpacked skill from staging into the skills folder: into a missing place directly,
// over an owned or empty folder through a backup that is removed afterwards. A foreign folder,
// a file or a link in the way is left alone with a warning. When another run has placed the same
// skill of the same bundle there first, its copy counts as placed.
#pragma once

#include <string_view>

#include "ai_tools/codex/default_skills/default_skills.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

struct Placement {
  std::string_view skills_folder;
  std::string_view staging;
  std::string_view name;
  std::string_view bundle;  // the bundle version the staged skill's marker names
};

TextResult place_skill(const Placement& placement);

}  // namespace lumivane_lib::ai_tools::codex::default_skills
