// Captures the helper's log for a test: installs the helper's log with a string sink (and the
// given filter) for the life of the object, then drops it again.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "logging/logger.h"

namespace knt::test {

// Keeps the formatted lines in memory. They are read under the lock the writes take, so a test
// may read them while another thread (a download worker) still logs.
class StringSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace")
      : sink_(std::make_shared<StringSink>()) {
    lumivane_lib::logging::uninstall();
    lumivane_lib::logging::LogConfig config;
    config.filter = lumivane_lib::logging::Filter::parse(filter);
    config.sink = sink_;
    lumivane_lib::logging::install(std::move(config));
  }
  ~LogCapture() { lumivane_lib::logging::uninstall(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What was logged so far.
  std::string text() const { return sink_->text(); }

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
  std::shared_ptr<StringSink> sink_;
};

}  // namespace knt::test
