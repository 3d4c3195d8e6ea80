#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <span>

#include "ai_tools/cache/cache.h"
#include "ai_tools/cache/cache_log.h"
#include "common/shared_folder.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/leftovers.h"
#include "platform/paths.h"
#include "platform/process_id.h"
#include "volume/volume.h"

namespace lumivane_lib::ai_tools::cache {
namespace {

constexpr uint32_t kDirectoryNotEmpty = 145;

std::string probe_file_name() {
  static std::atomic<uint64_t> counter{0};
  const auto since_epoch = platform::clock().now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format(".write-test-{}-{}-{}.tmp", platform::current_process_id(),
                     nanos < 0 ? 0 : nanos, counter.fetch_add(1) + 1);
}

platform::Status write_probe(const std::string& file) {
  auto created = platform::create_new_file(file);
  if (!created) return created.error();
  const auto bytes = std::as_bytes(std::span(kProbeText.data(), kProbeText.size()));
  if (auto written = created->write_all(bytes); !written) return written;
  if (auto synced = created->sync(); !synced) return synced;
  created->close();
  return platform::file_ops::remove_file(file);
}

// The folder made and the probe written in it. Another run probing the same folder removes it
// when it made it and finds it empty, perhaps right between this run's making it and writing its
// probe file there: a folder gone meanwhile is made again, a bounded number of times.
platform::Status make_and_probe(std::string_view directory) {
  return common::fill_shared_folder(directory, [&]() -> platform::Status {
    // Probe files of runs killed while probing (".write-test-<process id>-...").
    (void)platform::leftovers::sweep(directory, {.prefix = ".write-test-",
                                                 .suffix = ".tmp",
                                                 .fields = {platform::leftovers::Field::Number,
                                                            platform::leftovers::Field::Number}});
    const std::string file = platform::path::join(directory, probe_file_name());
    platform::Status probed = write_probe(file);
    if (!probed) (void)platform::file_ops::remove_file(file);
    return probed;
  });
}

}  // namespace

spdlog::logger& log() { return logging::logger(kLogTarget); }

AiToolsError config_access_error(const platform::Error& os_error) {
  log().warn("ai_tools cache_access_failed technical_error={}", volume::os_error_text(os_error));
  return AiToolsError::make(codes::kCacheIoFailed, AiToolsErrorKind::CacheAccessFailed, false);
}

common::Expected<void, AiToolsError> probe_write(std::string_view directory, bool existed) {
  if (auto probed = make_and_probe(directory); !probed) {
    return common::unexpected(config_access_error(probed.error()));
  }
  if (!existed) {
    auto removed = platform::file_ops::remove_empty_directory(directory);
    // Another run probing it may have removed it first, or be using it still.
    if (!removed && removed.error().code != kDirectoryNotEmpty && !common::is_gone(removed.error())) {
      log().debug("ai_tools cache_probe_directory_cleanup_failed directory={} error={}", directory,
                  volume::os_error_text(removed.error()));
    }
  }
  return {};
}

}  // namespace lumivane_lib::ai_tools::cache
