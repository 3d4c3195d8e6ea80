/*
 * Keeps one process-wide logging state: a filter, a map of named spdlog loggers, and a single
 * forwarding sink that every logger writes through. Loggers are created on first request with the
 * filter's level for their name; install replaces the filter and the sink behind the forwarder
 * once and re-levels every existing logger, and uninstall restores standard error output with an
 * empty filter. All access goes through one mutex.
 */
#include "logging/logger.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include "logging/line_format.h"
#include "platform/env.h"
#include "platform/paths.h"

namespace lumivane_lib::logging {
namespace {

constexpr std::string_view kDefaultTarget = "lumivane_lib";

// The sink every logger holds: it forwards to the installed sink, so installing swaps one
// pointer instead of touching loggers that other threads may be using.
class ForwardingSink final : public spdlog::sinks::sink {
 public:
  void set_target(spdlog::sink_ptr target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
  }
  void log(const spdlog::details::log_msg& msg) override {
    if (auto target = current()) target->log(msg);
  }
  void flush() override {
    if (auto target = current()) target->flush();
  }
  // The installed sink keeps its own formatter: the helper's line format.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  // Returns a copy under the lock, so the sink stays alive for the whole log call even if
  // set_target swaps it meanwhile.
  spdlog::sink_ptr current() {
    std::lock_guard lock(mutex_);
    return target_;
  }
  std::mutex mutex_;
  spdlog::sink_ptr target_;
};

spdlog::sink_ptr standard_error_sink(ColorMode mode) {
  // Automatic leaves the colour decision to spdlog.
  const spdlog::color_mode spd_mode = mode == ColorMode::Always  ? spdlog::color_mode::always
                                      : mode == ColorMode::Never ? spdlog::color_mode::never
                                                                 : spdlog::color_mode::automatic;
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spd_mode);
  // The level colours of the helper's console log.
  sink->set_color(spdlog::level::trace, sink->magenta);
  sink->set_color(spdlog::level::debug, sink->blue);
  sink->set_color(spdlog::level::info, sink->green);
  sink->set_color(spdlog::level::warn, sink->yellow);
  sink->set_color(spdlog::level::err, sink->red);
  sink->set_color(spdlog::level::critical, sink->red);
  return sink;
}

// Every sink, supplied or default, gets LineFormatter, so lines look the same and carry the level
// colour range.
spdlog::sink_ptr formatted(spdlog::sink_ptr sink) {
  sink->set_formatter(std::make_unique<LineFormatter>());
  return sink;
}

struct LogState {
  std::mutex mutex;
  bool installed = false;
  Filter filter;
  std::shared_ptr<ForwardingSink> forward = std::make_shared<ForwardingSink>();
  // std::less<> allows lookup by string_view without building a std::string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  // Before install, output already goes to standard error in the helper's format.
  LogState() { forward->set_target(formatted(standard_error_sink(ColorMode::Automatic))); }

  std::shared_ptr<spdlog::logger> get_or_create(std::string_view target) {
    auto found = loggers.find(target);
    if (found == loggers.end()) {
      auto created = std::make_shared<spdlog::logger>(std::string(target), forward);
      created->set_level(filter.level_for(target));
      // Flushing at trace means every record is flushed as soon as it is written.
      created->flush_on(spdlog::level::trace);
      found = loggers.emplace(std::string(target), std::move(created)).first;
    }
    return found->second;
  }

  void apply_levels() {
    for (auto& [target, log] : loggers) log->set_level(filter.level_for(target));
  }
};

LogState& state() {
  // Never destroyed: loggers may be used by threads that outlive static destruction order.
  static LogState* instance = new LogState();
  return *instance;
}

}  // namespace

ColorMode parse_color_mode(std::optional<std::string_view> text) {
  if (!text) return ColorMode::Automatic;
  const std::string lower = platform::path::ascii_lower(*text);
  if (lower == "always") return ColorMode::Always;
  if (lower == "never") return ColorMode::Never;
  return ColorMode::Automatic;
}

bool install(LogConfig config) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  // Only the first install takes effect; later calls return false and change nothing until
  // uninstall.
  if (s.installed) return false;
  s.installed = true;
  s.filter = std::move(config.filter);
  s.forward->set_target(formatted(config.sink ? std::move(config.sink)
                                              : standard_error_sink(config.color)));
  // Loggers made before install still carry the old filter's levels, so every one is re-levelled.
  s.apply_levels();
  // spdlog's own default logger writes to standard output, which carries only progress lines;
  // records sent to it land in the helper's log instead.
  spdlog::set_default_logger(s.get_or_create(kDefaultTarget));
  return true;
}

bool install_from_environment() {
  const auto directives = platform::env::get(kFilterVariable);
  const auto style = platform::env::get(kStyleVariable);
  LogConfig config;
  // An unset variable gives an empty Filter, and an unset or unknown style gives automatic colour.
  config.filter = directives ? Filter::parse(*directives) : Filter();
  config.color = parse_color_mode(style ? std::optional<std::string_view>(*style) : std::nullopt);
  return install(std::move(config));
}

void uninstall() {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.installed = false;
  s.filter = Filter();
  s.forward->set_target(formatted(standard_error_sink(ColorMode::Automatic)));
  s.apply_levels();
}

spdlog::logger& logger(std::string_view target) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  // The reference stays valid after the lock is released because the map keeps each logger alive
  // and the state is never destroyed.
  return *s.get_or_create(target);
}

}  // namespace lumivane_lib::logging
