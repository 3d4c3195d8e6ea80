/*
 * Installs a portable copy of the package into the install root, replacing any copy already there.
 * install_portable names the folders and then hands them to PortableInstall::run. run fixes the
 * order of the steps: prepare the payload in a per-run work folder, check it, make sure nothing
 * runs from the root, move the current copy aside, rename the payload into place, and validate the
 * result. Each step returns its failure text, and the failing step itself cleans up the work
 * folder and rolls back where needed. The backup and commit steps expect other runs to be moving
 * the same root at the same time, and accept a whole install of the same version placed by another
 * run as success.
 */
#include "ai_tools/codex/portable/install.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "ai_tools/codex/portable/extract.h"
#include "ai_tools/codex/portable/layout.h"
#include "ai_tools/codex/portable/payload.h"
#include "ai_tools/codex/portable/recovery.h"
#include "ai_tools/codex/portable/retry.h"
#include "ai_tools/codex/workflow_error.h"
#include "common/shared_folder.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/paths.h"
#include "progress/progress.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

using Step = common::Expected<void, std::string>;
namespace path = platform::path;

// root is the install folder itself. staging_parent holds the work folders of all runs, and work
// is this run's own, told apart by a token. backup sits beside root with the same token, so runs
// never share a work or backup name.
struct Folders {
  std::string root;
  std::string parent;
  std::string staging_parent;
  std::string work;
  std::string extracted;
  std::string payload;
  std::string backup;
};

// Milliseconds on the platform's steady clock since start, for the duration_ms fields of the
// trace.
long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().steady_now() -
                                                               start)
      .count();
}

// A failed existence query counts as absent.
bool exists(std::string_view where) {
  auto found = platform::file_ops::exists(where);
  return found && *found;
}

// Only the install parent is created here. The work folder itself is made later, in run, after
// recovery of earlier runs.
common::Expected<Folders, std::string> make_folders() {
  auto root = install_root();
  if (!root) return common::unexpected(root.error());
  Folders folders;
  folders.root = *root;
  folders.parent = path::parent(*root);
  // An empty parent, or one equal to the root, means the root sits at the top of its path, where
  // no sibling staging or backup folder can go.
  if (folders.parent.empty() || folders.parent == folders.root) {
    return common::unexpected(std::string("portable install root has no parent"));
  }
  if (auto made = platform::file_ops::create_directories(folders.parent); !made) {
    return common::unexpected(fmt::format("create portable install parent {}: {} raw_os_error={}",
                                          folders.parent, made.error().message,
                                          optional_os_error(made.code())));
  }
  const std::string token = make_token();
  folders.staging_parent = path::join(folders.parent, kStagingFolder);
  folders.work = path::join(folders.staging_parent, std::string(kWorkPrefix) + token);
  folders.extracted = path::join(folders.work, "extracted");
  folders.payload = path::join(folders.work, "payload");
  folders.backup = path::join(folders.parent, std::string(kRollbackPrefix) + token);
  return folders;
}

// Unpacks the package and builds the payload folder (the application folder, the manifest and
// the marker).
Step prepare(const PortableInstallRequest& request, const Folders& folders,
             const trace::CodexInstallTrace& trace) {
  const auto extract_start = platform::clock().steady_now();
  trace::info(trace, "portable_extract", "started",
              fmt::format("package_path={} destination={}", request.package_path,
                          folders.extracted));
  // The whole package is extracted, even though only the executable's folder is kept below.
  auto stats = extract_package(request.package_path, folders.extracted);
  if (!stats) return common::unexpected(stats.error());
  trace::info(trace, "portable_extract", "completed",
              fmt::format("duration_ms={} entries={} declared_bytes={}", ms_since(extract_start),
                          stats->files, stats->declared_bytes));
  auto relative = manifest_entry_relative_path(request.executable);
  if (!relative) return common::unexpected(relative.error());
  // The executable path from the manifest is resolved inside the extracted tree. For example,
  // "app/Codex.exe" gives extracted\app\Codex.exe.
  const std::string entry = path::join(folders.extracted, *relative);
  if (!exists(entry)) {
    return common::unexpected(
        fmt::format("manifest entry executable is missing: {}", request.executable));
  }
  // Only the folder holding the executable becomes the payload. In the example above that is
  // extracted\app.
  const std::string application = path::parent(entry);
  if (application.empty()) {
    return common::unexpected(std::string("manifest entry executable has no parent"));
  }
  trace::info(trace, "portable_prepare", "entry_resolved",
              fmt::format("manifest_entry={} resolved_path={}", request.executable, entry));
  // The manifest and marker are written after the copy, so they replace any files of the same
  // names that the copy brought in.
  if (auto copied = copy_payload(application, folders.payload); !copied) return copied;
  if (auto wrote = write_manifest(folders.payload, request.manifest_text); !wrote) return wrote;
  return write_route_marker(folders.payload, request.identity_version);
}

}  // namespace

namespace {

// One install: the steps after the folders are known, each returning the failure text.
class PortableInstall {
 public:
  // The request, trace and probe are kept by reference, so they must outlive the object.
  // install_portable keeps them alive for the call.
  PortableInstall(const PortableInstallRequest& request, const trace::CodexInstallTrace& trace,
                  const RunningProbe& probe, Folders folders)
      : request_(request), trace_(trace), probe_(probe), folders_(std::move(folders)) {}

  // Runs the steps in order and stops at the first failure.
  Step run();

 private:
  Step prepare_payload();
  Step check_prepared();
  Step check_not_running();
  Step backup();
  Step commit();
  Step check_committed();
  Step backup_failed(const std::string& failure);
  bool found_whole_install(std::string_view phase, std::string_view move_error);
  void recover_interrupted();

  // Fields below folders_ carry state from one step to a later one.
  const PortableInstallRequest& request_;
  const trace::CodexInstallTrace& trace_;
  const RunningProbe& probe_;
  Folders folders_;
  // Set by check_prepared and used again by check_committed.
  std::string entry_name_;
  // True only after this run's own move of the root succeeded, so commit and check_committed know
  // whether there is a copy to put back.
  bool backed_up_ = false;
  bool took_whole_install_ = false;  // another run's whole copy of this version stands in place
};

// How often the backup looks at the install root again after its move found the root gone.
constexpr int kLooksAtTheRoot = 5;

Step PortableInstall::run() {
  trace::info(trace_, "portable_install", "started",
              fmt::format("package_path={} install_root={} work_dir={}", request_.package_path,
                          folders_.root, folders_.work));
  // Recovery runs before this run's work folder exists, so it never meets this run's own files.
  recover_interrupted();
  // Another run's recovery removes the staging parent once it finds it empty, which it may be
  // between this run's making it and making its work folder inside.
  if (auto made = common::fill_shared_folder(
          folders_.staging_parent,
          [this] { return platform::file_writer::create_directory(folders_.work); });
      !made) {
    return common::unexpected(fmt::format("create portable staging directory {}: {} raw_os_error={}",
                                          folders_.work, made.error().message,
                                          optional_os_error(made.code())));
  }
  // The order matters: check_prepared sets entry_name_ for check_committed, and backup sets the
  // flags that commit and check_committed read.
  for (Step (PortableInstall::*step)() :
       {&PortableInstall::prepare_payload, &PortableInstall::check_prepared,
        &PortableInstall::check_not_running, &PortableInstall::backup, &PortableInstall::commit,
        &PortableInstall::check_committed}) {
    if (Step done = (this->*step)(); !done) return done;
  }
  return {};
}

// What killed runs left: their work folders, and the copies they had moved aside, which go back
// in place when nothing stands there or go once the copy in place is whole.
void PortableInstall::recover_interrupted() {
  // Failed recovery steps are only logged, and the install goes on.
  for (const RecoveryStep& step : recover_interrupted_installs(folders_.root)) {
    if (step.failed) {
      trace::warn(trace_, "portable_install", step.event, step.detail);
    } else {
      trace::info(trace_, "portable_install", step.event, step.detail);
    }
  }
}

Step PortableInstall::prepare_payload() {
  const auto start = platform::clock().steady_now();
  trace::info(trace_, "portable_prepare", "started",
              fmt::format("extracted_dir={} payload_dir={}", folders_.extracted, folders_.payload));
  // On failure the work folder goes at once, since nothing outside it has been touched yet.
  if (Step prepared = prepare(request_, folders_, trace_); !prepared) {
    trace::error(trace_, "portable_prepare", "failed", prepared.error());
    cleanup_temporary_directory(folders_.work, "failed preparation", trace_);
    return prepared;
  }
  trace::info(trace_, "portable_prepare", "completed",
              fmt::format("duration_ms={}", ms_since(start)));
  return {};
}

Step PortableInstall::check_prepared() {
  // It may fail here even after prepare succeeded, since a path whose last part gives no file name
  // passes prepare.
  auto entry = resolve_entry_executable(request_.executable);
  if (!entry) {
    trace::error(trace_, "portable_health", "failed", entry.error());
    cleanup_temporary_directory(folders_.work, "invalid entry executable", trace_);
    return common::unexpected(entry.error());
  }
  entry_name_ = *entry;
  if (Step valid = validate_payload(folders_.payload, entry_name_); !valid) {
    trace::error(trace_, "portable_health", "prepared_payload_failed", valid.error());
    cleanup_temporary_directory(folders_.work, "prepared payload is invalid", trace_);
    return valid;
  }
  trace::info(trace_, "portable_health", "prepared_payload_passed",
              fmt::format("entry={}", path::join(folders_.payload, entry_name_)));
  return {};
}

Step PortableInstall::check_not_running() {
  // With no root there is nothing anything could be running from.
  if (!exists(folders_.root)) return {};
  trace::info(trace_, "portable_process_check", "started",
              fmt::format("install_root={}", folders_.root));
  // A missing probe is turned into the same error as a failing one.
  auto running = probe_ ? probe_(folders_.root)
                        : common::Expected<bool, std::string>(common::unexpected(
                              std::string("process check is not available")));
  // When the check cannot answer, the install goes on as if nothing were running.
  if (!running) {
    trace::warn(trace_, "portable_process_check", "unknown", running.error());
    return {};
  }
  if (*running) {
    trace::warn_process_blocked(trace_);
    cleanup_temporary_directory(folders_.work, "Codex is running", trace_);
    return common::unexpected(
        std::string("Codex is running from the portable install directory; close it and retry"));
  }
  trace::info(trace_, "portable_process_check", "completed", "running=false");
  return {};
}

// The copy in place goes aside. Another run may move it aside, or put its own copy in, between
// this run's look at the root and its move: a move that finds its source gone looks again at
// what stands there instead of failing.
Step PortableInstall::backup() {
  // With no previous install, backed_up_ stays false and a failed commit has nothing to put back.
  if (!exists(folders_.root)) {
    trace::info(trace_, "portable_backup", "skipped", "reason=no_previous_install");
    return {};
  }
  const auto start = platform::clock().steady_now();
  trace::info(trace_, "portable_backup", "started",
              fmt::format("source={} destination={}", folders_.root, folders_.backup));
  std::string gone;  // the last move that found the root gone
  // The first pass moves at once. Later passes come only after a move found the source gone, and
  // look again first.
  for (int look = 0; look < kLooksAtTheRoot; ++look) {
    // Another run moved the root aside and nothing stands there now, so there is nothing to back
    // up.
    if (look > 0 && !exists(folders_.root)) {
      trace::info(trace_, "portable_backup", "skipped", "reason=moved_aside_by_another_run");
      return {};
    }
    // Another run's whole copy of this version is there now. Commit then skips its rename and
    // keeps that copy.
    if (look > 0 && found_whole_install("portable_backup", gone)) {
      took_whole_install_ = true;
      return {};
    }
    auto moved =
        move_with_retry(folders_.root, folders_.backup, "backup current portable install", trace_);
    if (moved) {
      backed_up_ = true;
      trace::info(trace_, "portable_backup", "completed",
                  fmt::format("duration_ms={}", ms_since(start)));
      return {};
    }
    // Only a missing source is retried. Any other move error fails the backup at once.
    if (!source_gone(moved.error())) return backup_failed(moved.error().text);
    gone = std::move(moved.error().text);
    trace::info(trace_, "portable_backup", "source_gone", gone);
  }
  // Reached when every look found the root still there and every move then found it gone, so it
  // fails with the last of those errors.
  return backup_failed(gone);
}

Step PortableInstall::backup_failed(const std::string& failure) {
  trace::error(trace_, "portable_backup", "failed", failure);
  cleanup_temporary_directory(folders_.work, "backup failed", trace_);
  return common::unexpected(failure);
}

Step PortableInstall::commit() {
  // The other run's copy stands in place, so this payload is not moved, and check_committed
  // validates that copy instead.
  if (took_whole_install_) return {};
  const auto start = platform::clock().steady_now();
  trace::info(trace_, "portable_commit", "started",
              fmt::format("source={} destination={}", folders_.payload, folders_.root));
  auto moved = rename_with_retry(folders_.payload, folders_.root, "commit portable install", trace_);
  if (moved) {
    trace::info(trace_, "portable_commit", "completed",
                fmt::format("duration_ms={}", ms_since(start)));
    return {};
  }
  // A rename can fail because another run already put its whole copy of this version in the root.
  // That counts as a success.
  if (found_whole_install("portable_commit", moved.error())) return {};
  trace::error(trace_, "portable_commit", "failed", moved.error());
  // With no copy moved aside there is nothing to restore, so only the work folder is removed.
  if (!backed_up_) {
    cleanup_temporary_directory(folders_.work, "commit failed", trace_);
    return moved;
  }
  trace::warn(trace_, "portable_rollback", "started",
              fmt::format("reason=commit_failed source={} destination={}", folders_.backup,
                          folders_.root));
  auto restored =
      rename_with_retry(folders_.backup, folders_.root, "restore portable install", trace_);
  // When the restore fails, both errors are returned. Nothing is cleaned here, so the backup and
  // the work folder stay where they are.
  if (!restored) {
    trace::error(trace_, "portable_rollback", "failed", restored.error());
    return common::unexpected(
        fmt::format("{}; rollback also failed: {}", moved.error(), restored.error()));
  }
  trace::info(trace_, "portable_rollback", "completed", "reason=commit_failed");
  cleanup_temporary_directory(folders_.work, "commit failed", trace_);
  return moved;
}

// Another run may have put its whole copy of this version in place while this one held its own
// ready; that one is as good as ours. The committed check then finds it whole and removes this
// run's work folder and the copy it moved aside, which the other run's copy replaces.
bool PortableInstall::found_whole_install(std::string_view phase, std::string_view move_error) {
  // Only a whole install whose route marker holds exactly this request's version counts.
  if (!is_whole_install_of(folders_.root, request_.identity_version)) return false;
  trace::info(trace_, phase, "found_whole_install",
              fmt::format("install_root={} version={} {}_error={}", folders_.root,
                          request_.identity_version,
                          phase == "portable_commit" ? "commit" : "backup", move_error));
  return true;
}

// Renders a step result for failure details as Ok(()) or Err("text").
std::string result_text(const Step& step) {
  return step ? std::string("Ok(())") : fmt::format("Err(\"{}\")", step.error());
}

Step PortableInstall::check_committed() {
  Step valid = validate_payload(folders_.root, entry_name_);
  // A root that fails validation and no longer exists was taken away by another run, so it is
  // treated as passing.
  if (!valid && !exists(folders_.root)) {
    // Another run moved the copy aside after it was put in place, to put its own whole copy
    // there: nothing of ours stands in the place to roll back.
    trace::info(trace_, "portable_health", "moved_aside_by_another_run",
                fmt::format("install_root={}", folders_.root));
    valid = {};
  } else if (valid) {
    trace::info(trace_, "portable_health", "committed_payload_passed",
                fmt::format("entry={}", path::join(folders_.root, entry_name_)));
  }
  if (valid) {
    // The backup is absent when nothing was moved aside, so it is removed only if found.
    if (exists(folders_.backup)) {
      cleanup_temporary_directory(folders_.backup, "remove successful rollback", trace_);
    }
    cleanup_temporary_directory(folders_.work, "remove successful staging", trace_);
    // A killed run's copy kept because the folder in place was not whole can go now.
    recover_interrupted();
    return {};
  }
  trace::error(trace_, "portable_health", "committed_payload_failed", valid.error());
  trace::warn(trace_, "portable_rollback", "started",
              fmt::format("reason=health_check_failed had_previous={}", backed_up_));
  // The failed copy is removed even when there is no backup, so a broken install is not left in
  // the root.
  const Step removed = remove_dir_with_retry(folders_.root, "remove failed portable install", trace_);
  // A default Step is a success, so with no backup, rollback counts as complete when the removal
  // alone succeeds.
  Step restored;
  if (backed_up_) {
    restored =
        rename_with_retry(folders_.backup, folders_.root, "restore portable install", trace_);
  }
  std::string failure = fmt::format("portable health check failed: {}", valid.error());
  // The failure text gets the cleanup and rollback results only when one of them failed.
  if (removed && restored) {
    trace::info(trace_, "portable_rollback", "completed", "reason=health_check_failed");
  } else {
    trace::error(trace_, "portable_rollback", "failed",
                 fmt::format("cleanup={} restore={}", result_text(removed), result_text(restored)));
    failure = fmt::format("{}; cleanup={}; rollback={}", failure, result_text(removed),
                          result_text(restored));
  }
  cleanup_temporary_directory(folders_.work, "health check failed", trace_);
  return common::unexpected(std::move(failure));
}

// Logs the failure under the routing event with trigger and error truncated, then wraps the full
// failure text in the portable-install error code.
AiToolsError fail(const PortableInstallRequest& request, const trace::CodexInstallTrace& trace,
                  std::string_view failure) {
  trace::error(trace, "routing", "fallback_failed",
               fmt::format("source={} trigger={} portable_error={}", request.source,
                           trace::truncate_detail(request.trigger), trace::truncate_detail(failure)));
  return workflow_error(trace, codes::kCodexPortableInstallFailed,
                        AiToolsErrorKind::CodexPortableInstallFailed, true, failure);
}

}  // namespace

common::Expected<void, AiToolsError> install_portable(const PortableInstallRequest& request,
                                                      const trace::CodexInstallTrace& trace,
                                                      const RunningProbe& probe_running) {
  progress::emit_stage(4, 0);
  trace::info(trace, "portable_install", "attempted",
              fmt::format("source={} trigger={}", request.source, request.trigger));
  const auto start = platform::clock().steady_now();
  auto folders = make_folders();
  if (!folders) return common::unexpected(fail(request, trace, folders.error()));
  // A copy of the folders is kept because the original is moved into PortableInstall and the root
  // is still needed for the final trace lines.
  const Folders named = *folders;
  if (Step installed = PortableInstall(request, trace, probe_running, std::move(*folders)).run();
      !installed) {
    return common::unexpected(fail(request, trace, installed.error()));
  }
  trace::info(trace, "portable_install", "completed",
              fmt::format("duration_ms={} install_root={}", ms_since(start), named.root));
  trace::info(trace, "workflow", "completed",
              fmt::format("route=portable source={} install_root={} executable={} version={}",
                          request.source, named.root,
                          path::join(named.root, *resolve_entry_executable(request.executable)),
                          request.identity_version));
  progress::emit_stage(4, 100);
  return {};
}

}  // namespace lumivane_lib::ai_tools::codex::portable
