// One bundle from the up-to-date check through staging, markers and placement to the obsolete
// pass. The first failure ends the bundle; skills placed before it stay placed.
#include <fmt/format.h>

#include "ai_tools/codex/default_skills/bundle_extract.h"
#include "ai_tools/codex/default_skills/default_skills.h"
#include "ai_tools/codex/default_skills/skill_files.h"
#include "ai_tools/codex/default_skills/skill_placement.h"
#include "ai_tools/codex/default_skills/skill_snapshot.h"
#include "logging/logger.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/leftovers.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

// Creation is tried at most this many times, and only name collisions use up a try.
constexpr int kStagingAttempts = 10;

// The bundle counts as current only if every skill folder holds a marker with the skill's own name
// and this bundle's version. One missing or stale marker sends the whole bundle through staging
// again. An empty skill list counts as current.
bool is_current(std::string_view skills_folder, const SkillBundle& bundle,
                std::string_view version) {
  for (const std::string& name : bundle.skills) {
    if (!has_current_marker(platform::path::join(skills_folder, name), name, version)) return false;
  }
  return true;
}

// Each try takes a fresh name from next_staging_name (process id plus counter), so an existing
// folder only moves on to the next number. Any error other than kAlreadyExists ends the loop at
// once.
common::Expected<std::string, std::string> create_staging(std::string_view skills_folder) {
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    const std::string staging = platform::path::join(skills_folder, next_staging_name());
    platform::Status made = platform::file_writer::create_directory(staging);
    if (made) return staging;
    if (made.error().code != platform::win32::kAlreadyExists) {
      return common::unexpected(
          fmt::format("create staging directory {}: {}", staging, made.error().message));
    }
  }
  return common::unexpected(std::string("could not create a unique Codex skill staging directory"));
}

// Removes the staging folder on every way out once it exists.
class StagingFolder {
 public:
  explicit StagingFolder(std::string path) : path_(std::move(path)) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  // Cleanup failures are only logged. They never replace the result of the install that owned the
  // folder.
  ~StagingFolder() {
    if (auto removed = remove_tree(path_); !removed) {
      logging::logger(kLogTarget).warn("codex_default_skills staging_cleanup_failed path={} detail={}",
                                       path_, removed.error().message);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every skill the bundle names must have SKILL.md as a regular file after extraction. A failed
// inspect counts as missing too.
TextResult check_skill_files(const SkillBundle& bundle, std::string_view staging) {
  for (const std::string& name : bundle.skills) {
    auto node = inspect(platform::path::join(platform::path::join(staging, name), "SKILL.md"));
    if (!node || node->kind != NodeKind::File) {
      return common::unexpected(fmt::format("bundled skill {} is missing SKILL.md", name));
    }
  }
  return {};
}

// Steps run in order: extract, check, mark every skill, then place. Marking all skills while they
// are still in staging means each folder is placed with its marker already in it. A failure before
// placement leaves the skills folder untouched. The obsolete pass runs only after every skill of
// the bundle has been placed.
TextResult stage_and_place(std::string_view skills_folder, const SkillBundle& bundle,
                           std::string_view version, std::string_view staging) {
  if (auto extracted = extract_bundle(bundle, staging); !extracted) return extracted;
  if (auto checked = check_skill_files(bundle, staging); !checked) return checked;
  for (const std::string& name : bundle.skills) {
    const std::string folder = platform::path::join(staging, name);
    auto marked = write_ownership_marker(
        {.folder = folder, .name = name, .bundle = version, .max_entries = bundle.max_entries});
    if (!marked) return marked;
  }
  for (const std::string& name : bundle.skills) {
    auto placed = place_skill(
        {.skills_folder = skills_folder, .staging = staging, .name = name, .bundle = version});
    if (!placed) return placed;
  }
  if (bundle.removes_obsolete) return remove_obsolete_skills(skills_folder, bundle.skills);
  return {};
}

// Staging and backup folders of killed runs ("<prefix><process id>-<number>"); a running
// helper's own stay. Nothing else finds them, so every bundle's pass looks first.
void remove_leftovers(std::string_view skills_folder) {
  for (const char* prefix : {".lumivane-skills-", ".lumivane-skills-old-"}) {
    namespace leftovers = platform::leftovers;
    const leftovers::Pattern pattern{
        .prefix = prefix, .kind = leftovers::Kind::Folder, .fields = {leftovers::Field::Number}};
    for (const std::string& removed : leftovers::sweep(skills_folder, pattern)) {
      logging::logger(kLogTarget).info("codex_default_skills leftover_removed path={}", removed);
    }
  }
}

}  // namespace

TextResult install_bundle(std::string_view skills_folder, const SkillBundle& bundle) {
  // The sweep runs before the up-to-date check, so a current bundle still clears what killed runs
  // left behind.
  remove_leftovers(skills_folder);
  // Any change to the zip bytes changes this hash, which makes every marker of the bundle stale.
  const std::string version = bundle_version(bundle.zip);
  if (is_current(skills_folder, bundle, version)) {
    // A current bundle still gets the obsolete pass, so owned folders left by a run that ended
    // before its own pass are removed now.
    if (bundle.removes_obsolete) {
      if (auto removed = remove_obsolete_skills(skills_folder, bundle.skills); !removed) {
        return removed;
      }
    }
    logging::logger(kLogTarget).info("codex_default_skills bundle_current root={}", skills_folder);
    return {};
  }
  // The skills folder is created only when something has to be installed.
  if (auto made = platform::file_ops::create_directories(skills_folder); !made) {
    return common::unexpected(fmt::format("create Codex skills directory {}: {}", skills_folder,
                                          made.error().message));
  }
  auto staging_path = create_staging(skills_folder);
  if (!staging_path) return common::unexpected(std::move(staging_path).error());
  // The guard is built only after creation succeeded, so it never removes a folder this run did
  // not make. It lives until stage_and_place returns, and then removes staging along with any
  // skills that were never moved out.
  const StagingFolder staging(std::move(*staging_path));
  return stage_and_place(skills_folder, bundle, version, staging.path());
}

std::string bundle_version(std::span<const uint8_t> zip) { return sha256_hex(zip); }

}  // namespace lumivane_lib::ai_tools::codex::default_skills
