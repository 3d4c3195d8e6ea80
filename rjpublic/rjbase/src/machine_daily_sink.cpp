/*
 * Writes the log's lines to a dated file that is reopened at a fixed local time of day. open
 * builds the sink and opens today's file. spdlog's base_sink calls sink_it_ under its mutex for
 * each line; it first checks the rotation time, reopens for the line's date when that time is
 * reached, then writes the formatted line straight to the file.
 */
#include "machine_daily_sink.h"

#include <cstddef>
#include <span>

#include <fmt/format.h>
#include <spdlog/details/os.h>

#include "platform/file_ops.h"
#include "platform/paths.h"

namespace rjbase::detail {

MachineDailySink::MachineDailySink(std::string base_path, int rotation_hour, int rotation_minute)
    : base_path_(std::move(base_path)),
      rotation_hour_(rotation_hour),
      rotation_minute_(rotation_minute) {}

platform::Result<std::shared_ptr<MachineDailySink>> MachineDailySink::open(
    const std::string& base_path, int rotation_hour, int rotation_minute) {
  // The sink is built with new because the constructor is private; when the first open fails, the
  // sink is dropped and only the error is returned.
  std::shared_ptr<MachineDailySink> sink(
      new MachineDailySink(base_path, rotation_hour, rotation_minute));
  if (auto opened = sink->reopen(Clock::now()); !opened) return opened.error();
  return sink;
}

std::string MachineDailySink::dated_path(const std::string& base_path, const std::tm& date) {
  const std::string folder = platform::path::parent(base_path);
  const std::string name = platform::path::file_name(base_path);
  const std::string stem = platform::path::stem(name);
  // The extension keeps its dot; a name without one gives an empty extension and a dated name such
  // as Install_YYYY-MM-DD.
  const std::string extension = name.substr(stem.size());
  const std::string dated = fmt::format("{}_{:04d}-{:02d}-{:02d}{}", stem, date.tm_year + 1900,
                                        date.tm_mon + 1, date.tm_mday, extension);
  return folder.empty() ? dated : platform::path::join(folder, dated);
}

platform::Status MachineDailySink::reopen(Clock::time_point now) {
  file_.close();
  // The next rotation is set before the open attempt, so a failed reopen is tried again only at
  // that time and not at every line.
  rotation_at_ = next_rotation(now);
  const std::string folder = platform::path::parent(base_path_);
  if (!folder.empty()) {
    if (auto made = platform::file_ops::create_directories(folder); !made) return made;
  }
  const std::tm date = spdlog::details::os::localtime(Clock::to_time_t(now));
  auto file = platform::open_for_append(dated_path(base_path_, date));
  if (!file) return file.error();
  file_ = std::move(file).value();
  return {};
}

MachineDailySink::Clock::time_point MachineDailySink::next_rotation(Clock::time_point now) const {
  std::tm date = spdlog::details::os::localtime(Clock::to_time_t(now));
  date.tm_hour = rotation_hour_;
  date.tm_min = rotation_minute_;
  date.tm_sec = 0;
  const auto rotation = Clock::from_time_t(std::mktime(&date));
  // With rotation at 23:59, a line at 10:00 gets today's 23:59, while a line at 23:59:30 finds
  // today's 23:59 already passed and gets the next day's.
  return rotation > now ? rotation : rotation + std::chrono::hours(24);
}

void MachineDailySink::sink_it_(const spdlog::details::log_msg& msg) {
  // A file that cannot be reopened at the rotation drops the lines until the next one.
  if (msg.time >= rotation_at_ && !reopen(msg.time)) return;
  if (!file_.is_open()) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  (void)file_.write_all(std::as_bytes(std::span(formatted.data(), formatted.size())));
}

}  // namespace rjbase::detail
