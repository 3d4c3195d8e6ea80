// Copying the prepared Claude Code runtime folder into the user's profile. The copy is made in a
// dot-named folder beside the target and renamed to the target in one step, so a run killed during
// the copy never leaves a target that looks complete: an existing target is a whole copy.
#include <fmt/format.h>

#include <atomic>

#include "ai_tools/claude/claude.h"
#include "ai_tools/claude/tree.h"
#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/leftovers.h"
#include "platform/paths.h"
#include "platform/process_id.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

using Failure = common::Unexpected<std::string>;

TextResult copy_folder(const std::string& source, const std::string& target) {
  if (auto made = platform::file_ops::create_directories(target); !made) {
    return Failure{fmt::format("create Claude runtime target directory failed: {}", made.error().message)};
  }
  auto entries = list_folder(source);
  if (!entries) return Failure{fmt::format("enumerate Claude runtime directory failed: {}", entries.error())};
  for (const auto& entry : *entries) {
    const std::string destination = platform::path::join(target, entry.name);
    if (entry.is_link()) {
      // A link is neither followed nor copied: it could point anywhere on the machine.
      return Failure{fmt::format("inspect Claude runtime entry failed: {} is a link", entry.path)};
    }
    if (entry.is_directory()) {
      if (auto copied = copy_folder(entry.path, destination); !copied) return copied;
      continue;
    }
    if (auto copied = platform::file_ops::copy_file(entry.path, destination, false); !copied) {
      return Failure{fmt::format("copy Claude runtime file {} failed: {}", entry.path, copied.error().message)};
    }
  }
  return {};
}

// The copy in progress: "<prefix><process id>-<number>" beside the target. The process id tells
// a later run whether the copy's maker still runs (platform::leftovers).
constexpr const char* kCopyPrefix = ".lumivane-runtime-";

std::string copy_folder_name() {
  static std::atomic<uint64_t> counter{1};
  return fmt::format("{}{}-{}", kCopyPrefix, platform::current_process_id(), counter.fetch_add(1));
}

}  // namespace

TextResult copy_runtime_tree(std::string_view source, std::string_view target) {
  if (!is_folder(source)) {
    return Failure{fmt::format("Claude runtime source directory does not exist: {}", source)};
  }
  const std::string parent = platform::path::parent(target);
  if (auto made = platform::file_ops::create_directories(parent); !made) {
    return Failure{fmt::format("create Claude runtime target directory failed: {}", made.error().message)};
  }
  // Copies that killed runs left here go first; a copy another running helper makes stays.
  (void)platform::leftovers::sweep(parent, {.prefix = kCopyPrefix});
  const std::string copy = platform::path::join(parent, copy_folder_name());
  auto copied = copy_folder(std::string(source), copy);
  if (copied) {
    if (auto moved = platform::file_ops::move_file(copy, target); !moved) {
      // Another run may have put its whole copy there first; that one is as good as ours.
      copied = exists(platform::path::join(target, "claude.exe"))
                   ? TextResult{}
                   : Failure{fmt::format("move Claude runtime into place failed: {}", moved.error().message)};
    }
  }
  if (exists(copy)) (void)platform::leftovers::remove_tree(copy);
  return copied;
}

// Only whole copies stand under their version's name, so any such folder with claude.exe is a
// finished copy; the dot-named copies in progress are not.
bool runtime_present() {
  auto local = platform::env::get("LOCALAPPDATA");
  if (!local) return false;
  const std::string versions =
      platform::path::join(platform::path::join(*local, "Claude-3p"), "claude-code");
  auto entries = list_folder(versions);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    if (entry.is_directory() && !entry.is_link() && !entry.name.starts_with(".") &&
        is_file(platform::path::join(entry.path, "claude.exe"))) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> unfinished_route_part() {
  if (!runtime_present()) return std::string("runtime");
  if (!git_available()) return std::string("git");
  return std::nullopt;
}

}  // namespace lumivane_lib::ai_tools::claude
