// Captures the helper's log for a test: installs the helper's log with a string sink (and the
// given filter) for the life of the object, then drops it again.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "logging/logger.h"

namespace knt::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace")
      : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    lumivane_lib::logging::uninstall();
    lumivane_lib::logging::LogConfig config;
    config.filter = lumivane_lib::logging::Filter::parse(filter);
    config.sink = sink_;
    lumivane_lib::logging::install(std::move(config));
  }
  ~LogCapture() { lumivane_lib::logging::uninstall(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Read it after the writers are done: the sink locks only its own writes.
  std::string text() const { return stream_.str(); }

  // The messages of the captured lines (the text after "] "), one per line.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);) {
      const size_t start = line.find("] ");
      if (line.starts_with("[") && start != std::string::npos) out.push_back(line.substr(start + 2));
    }
    return out;
  }

  // The messages that start with `prefix`.
  std::vector<std::string> messages_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (std::string& message : messages()) {
      if (message.starts_with(prefix)) out.push_back(std::move(message));
    }
    return out;
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace knt::test
