// Waiting for the run that holds the part file, and taking what it committed.
//
// The holder is judged by its writer lock (platform::part_file_held), which it keeps from the
// open of the part file until the file has its final name and which ends with it however it
// ends; so a slow or briefly stopped holder is waited for, and a killed one is not. The wait
// says so on the log only: standard output keeps the stage lines of the download.
#include "download/manager/other_run.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "download/log.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_sha256.h"
#include "platform/paths.h"
#include "progress/progress.h"

namespace lumivane_lib::download::manager {

namespace {

spdlog::logger& logger() { return log::logger("lumivane_lib::download::manager"); }

}  // namespace

void wait_for_holder(std::string_view task_id, std::string_view part_path) {
  const auto started = platform::clock().steady_now();
  const std::string since = fmt::format(
      "{:%Y-%m-%dT%H:%M:%SZ}",
      fmt::gmtime(std::chrono::system_clock::to_time_t(platform::clock().now())));
  logger().info("download waiting_for_other_run task_id={} part_path={} since={}", task_id,
                part_path, since);
  auto next_report = started + kHolderWaitReport;
  while (platform::part_file_held(part_path)) {
    platform::clock().sleep_for(kHolderPoll);
    const auto now = platform::clock().steady_now();
    if (now < next_report) continue;
    next_report = now + kHolderWaitReport;
    logger().info(
        "download still_waiting_for_other_run task_id={} part_path={} since={} waited_s={}",
        task_id, part_path, since,
                  std::chrono::duration_cast<std::chrono::seconds>(now - started).count());
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::clock().steady_now() - started);
  logger().info("download other_run_ended task_id={} waited_ms={}", task_id, waited.count());
}

std::optional<std::string> take_committed(std::string_view task_id, std::string_view final_path,
                                          std::string_view expected_sha256) {
  auto digest = platform::file_sha256(final_path);
  if (!digest || *digest != platform::path::ascii_lower(expected_sha256)) {
    logger().info("download other_run_left_no_file task_id={} final_path={}", task_id, final_path);
    return std::nullopt;
  }
  progress::emit_stage(progress::kStageVerify, 0);
  progress::emit_stage(progress::kStageDownload, 100);
  logger().info("download other_run_file_taken task_id={} final_path={}", task_id, final_path);
  return std::string(final_path);
}

DownloadWaitError held_by_another_run(std::string_view part_path) {
  return {fmt::format("another run holds this download: {}", part_path),
          DownloadWaitErrorKind::Failed};
}

}  // namespace lumivane_lib::download::manager
