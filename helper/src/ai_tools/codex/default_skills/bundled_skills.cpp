/*
 * Describes the two skill bundles stored as resources in the program. Each function looks up the
 * bundle's ZIP bytes with platform::resources::find and pairs them with fixed settings: the
 * allowed top-level skill folders, a cap on ZIP entries and whether obsolete skills are removed. A
 * missing resource becomes an error text that starts with "open bundled skills ZIP:".
 */
#include "ai_tools/codex/default_skills/bundled_skills.h"

#include <fmt/format.h>

#include "platform/resources.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

// Takes the settings by value and fills in only zip, so callers pass an empty zip.
common::Expected<SkillBundle, std::string> bundle_from_resource(std::string_view name,
                                                                SkillBundle bundle) {
  auto bytes = platform::resources::find(kBundleResourceType, name);
  if (!bytes) {
    return common::unexpected(fmt::format("open bundled skills ZIP: {}", bytes.error().message));
  }
  bundle.zip = *bytes;
  return bundle;
}

}  // namespace

// Three skill folders, at most 64 entries, and removes_obsolete is on.
common::Expected<SkillBundle, std::string> default_skills_bundle() {
  return bundle_from_resource(kDefaultSkillsResource,
                              {.zip = {},
                               .skills = {"image2", "nano-banana-pro", "seedance"},
                               .max_entries = 64,
                               .removes_obsolete = true});
}

// One skill folder named by kPresentationSkill, at most 256 entries, and removes_obsolete is off.
common::Expected<SkillBundle, std::string> presentation_skill_bundle() {
  return bundle_from_resource(kPresentationSkillResource,
                              {.zip = {},
                               .skills = {std::string(kPresentationSkill)},
                               .max_entries = 256,
                               .removes_obsolete = false});
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
