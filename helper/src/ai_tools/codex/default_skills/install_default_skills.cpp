// The default-skills step as the workflow calls it: the Codex home, both bundles, the key file.
#include <fmt/format.h>

#include "ai_tools/codex/default_skills/bundled_skills.h"
#include "ai_tools/codex/default_skills/default_skills.h"
#include "ai_tools/codex/default_skills/key_file_sync.h"
#include "platform/env.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

// A bundle that failed to load becomes this step's error and leaves the skills folder untouched.
TextResult install_from(std::string_view skills_folder,
                        const common::Expected<SkillBundle, std::string>& bundle) {
  if (!bundle) return common::unexpected(bundle.error());
  return install_bundle(skills_folder, *bundle);
}

}  // namespace

// CODEX_HOME wins when it is set and non-empty; an empty value falls back to ".codex" under
// USERPROFILE. Whichever is used must be an absolute path, or no home is returned.
common::Expected<std::string, std::string> codex_home() {
  std::string home;
  if (auto configured = platform::env::get("CODEX_HOME"); configured && !configured->empty()) {
    home = *configured;
  } else if (auto profile = platform::env::get("USERPROFILE")) {
    home = platform::path::join(*profile, ".codex");
  } else {
    return common::unexpected(std::string("CODEX_HOME and USERPROFILE are unavailable"));
  }
  if (!platform::path::is_absolute(home)) {
    return common::unexpected(fmt::format("Codex home is not an absolute path: {}", home));
  }
  return home;
}

TextResult install_default_skills() {
  auto home = codex_home();
  if (!home) return common::unexpected(std::move(home).error());
  const std::string skills_folder = platform::path::join(*home, "skills");
  // The second bundle is installed even when the first fails. The key file is synced after both,
  // and its failure is only logged, never part of the result.
  const TextResult defaults = install_from(skills_folder, default_skills_bundle());
  const TextResult presentation = install_from(skills_folder, presentation_skill_bundle());
  sync_key_file();
  if (defaults && presentation) return {};
  // Only the failing parts go into the message, each with its own label. When both fail, the
  // default-skills error comes first.
  if (!presentation) {
    if (defaults) return common::unexpected(fmt::format("presentation skill: {}", presentation.error()));
    return common::unexpected(fmt::format("default skills: {}; presentation skill: {}",
                                          defaults.error(), presentation.error()));
  }
  return common::unexpected(fmt::format("default skills: {}", defaults.error()));
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
