// Unpacks a bundle's ZIP, read from memory, into a staging folder: every entry name is checked
// before anything is written for it, links are refused, and the declared sizes are both limited
// and checked against the bytes that really come out.
#pragma once

#include <string_view>

#include "ai_tools/codex/default_skills/default_skills.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

TextResult extract_bundle(const SkillBundle& bundle, std::string_view staging);

}  // namespace lumivane_lib::ai_tools::codex::default_skills
