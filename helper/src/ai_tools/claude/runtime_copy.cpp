// Copying the prepared Claude Code runtime folder into the user's profile. The copy is made in a
// dot-named folder beside the target and renamed to the target in one step, so a run killed during
// the copy never leaves a target that looks complete: an existing target is a whole copy.
#include <fmt/format.h>

#include <atomic>
#include <span>

#include "ai_tools/claude/claude.h"
#include "ai_tools/claude/tree.h"
#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/leftovers.h"
#include "platform/name_rules.h"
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
  // The target is listed once for all its files, not once for each.
  auto into =
      platform::file_ops::FolderCopy::open(target, platform::find_files::file_names(*entries));
  if (!into) {
    return Failure{fmt::format("create Claude runtime target directory failed: {}", into.error().message)};
  }
  for (const auto& entry : *entries) {
    if (entry.is_link()) {
      // A link is neither followed nor copied: it could point anywhere on the machine.
      return Failure{fmt::format("inspect Claude runtime entry failed: {} is a link", entry.path)};
    }
    if (entry.is_directory()) {
      auto folder = into->make_folder(entry.name);
      if (!folder) {
        return Failure{fmt::format("create Claude runtime target directory failed: {}", folder.error().message)};
      }
      if (auto copied = copy_folder(entry.path, *folder); !copied) return copied;
      continue;
    }
    if (auto copied = into->copy_file(entry.path, entry.name, false); !copied) {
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

// Copies that killed runs left here go; a copy another running helper makes stays.
void remove_runtime_leftovers(std::string_view versions) {
  (void)platform::leftovers::sweep(versions, {.prefix = kCopyPrefix,
                                              .kind = platform::leftovers::Kind::Folder,
                                              .fields = {platform::leftovers::Field::Number}});
}

TextResult copy_runtime_tree(std::string_view source, std::string_view target) {
  if (!is_folder(source)) {
    return Failure{fmt::format("Claude runtime source directory does not exist: {}", source)};
  }
  const std::string parent = platform::path::parent(target);
  if (auto made = platform::file_ops::create_directories(parent); !made) {
    return Failure{fmt::format("create Claude runtime target directory failed: {}", made.error().message)};
  }
  remove_runtime_leftovers(parent);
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

namespace {

// The record of a finished route: the runtime version it put in place. The route removes it
// before it changes the machine and writes it as its last step, so a run killed anywhere in
// between leaves none, whatever older runtimes stand beside the new one.
constexpr std::string_view kFinishedRecord = ".lumivane-installed";

std::optional<std::string> versions_folder() {
  auto local = platform::env::get("LOCALAPPDATA");
  if (!local) return std::nullopt;
  return platform::path::join(platform::path::join(*local, "Claude-3p"), "claude-code");
}

// A version folder's name as the package gives it: one name Windows can hold, not a dot-named
// copy in progress.
bool plain_version(std::string_view version) {
  return !version.starts_with(".") && platform::path::windows_can_hold_name(version);
}

}  // namespace

TextResult forget_finished_install() {
  auto versions = versions_folder();
  if (!versions) return {};
  const std::string record = platform::path::join(*versions, kFinishedRecord);
  if (!exists(record)) return {};
  // Another run starting beside this one may have removed it first.
  if (auto removed = platform::file_ops::remove_file(record); !removed && exists(record)) {
    return Failure{fmt::format("remove {} failed: {}", record, removed.error().message)};
  }
  return {};
}

TextResult record_finished_install(std::string_view runtime_version) {
  auto versions = versions_folder();
  if (!versions) return Failure{std::string("LOCALAPPDATA is not available")};
  const std::string record = platform::path::join(*versions, kFinishedRecord);
  // Opening the folder removes what killed writers left there. The line end tells a whole record
  // from one a kill cut short.
  auto folder = platform::file_writer::WriteFolder::open(*versions);
  if (!folder) return Failure{fmt::format("write {} failed: {}", record, folder.error().message)};
  auto file = platform::file_writer::ReplacingFile::create(*folder, kFinishedRecord);
  if (!file) return Failure{fmt::format("write {} failed: {}", record, file.error().message)};
  const std::string text = std::string(runtime_version) + "\n";
  if (auto written = file->write(std::as_bytes(std::span(text.data(), text.size()))); !written) {
    return Failure{fmt::format("write {} failed: {}", record, written.error().message)};
  }
  if (auto committed = file->commit(); !committed) {
    return Failure{fmt::format("write {} failed: {}", record, committed.error().message)};
  }
  return {};
}

// The runtime the last finished route put in place is there. Only whole copies stand under their
// version's name, so its folder with claude.exe is a finished copy.
bool runtime_present() {
  auto versions = versions_folder();
  if (!versions) return false;
  auto text = platform::file_ops::read_file(platform::path::join(*versions, kFinishedRecord));
  if (!text || !text->ends_with('\n')) return false;
  const std::string_view version = std::string_view(*text).substr(0, text->size() - 1);
  if (!plain_version(version)) return false;
  return is_file(platform::path::join(platform::path::join(*versions, version), "claude.exe"));
}

void remove_runtime_leftovers() {
  if (auto versions = versions_folder()) remove_runtime_leftovers(*versions);
}

std::optional<std::string> unfinished_route_part() {
  if (!runtime_present()) return std::string("runtime");
  if (!git_available()) return std::string("git");
  return std::nullopt;
}

}  // namespace lumivane_lib::ai_tools::claude
