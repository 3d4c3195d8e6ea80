// The installer log's daily file, written on the machine's path: <folder>\<name>_YYYY-MM-DD<ext>,
// opened for appending through the platform's file facility (so a link that leads out of the
// machine is refused) and reopened for the new date at the first line at or after 23:59.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "platform/file.h"
#include "platform/result.h"

namespace rjbase::detail {

class MachineDailySink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens today's file for `base_path` (a Windows path); the error when it cannot be opened.
  static platform::Result<std::shared_ptr<MachineDailySink>> open(const std::string& base_path,
                                                                 int rotation_hour,
                                                                 int rotation_minute);

  // The dated file name for a base path and a local date, as spdlog's daily sink names it.
  static std::string dated_path(const std::string& base_path, const std::tm& date);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  using Clock = spdlog::log_clock;
  MachineDailySink(std::string base_path, int rotation_hour, int rotation_minute);
  platform::Status reopen(Clock::time_point now);
  Clock::time_point next_rotation(Clock::time_point now) const;

  std::string base_path_;
  int rotation_hour_;
  int rotation_minute_;
  Clock::time_point rotation_at_{};
  platform::File file_;
};

}  // namespace rjbase::detail
