// The two skill bundles that corvanta_helper carries as resources (built from the source trees
// under bundles/ by skill_bundle_maker). The bytes stay in the program image.
#pragma once

#include <string_view>

#include "ai_tools/codex/default_skills/default_skills.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

inline constexpr std::string_view kBundleResourceType = "ZIP";
inline constexpr std::string_view kDefaultSkillsResource = "DEFAULT_SKILLS.ZIP";
inline constexpr std::string_view kPresentationSkillResource = "PRESENTATION_SKILL.ZIP";

// image2, nano-banana-pro and seedance; up to 64 entries; removes obsolete skills.
common::Expected<SkillBundle, std::string> default_skills_bundle();
// presentation-skill; up to 256 entries.
common::Expected<SkillBundle, std::string> presentation_skill_bundle();

}  // namespace lumivane_lib::ai_tools::codex::default_skills
