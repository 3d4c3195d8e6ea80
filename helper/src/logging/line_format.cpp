/*
 * Builds the helper's log line "[time LEVEL target] message" and plugs it into spdlog as a
 * formatter. format_line also reports where the level word sits, so LineFormatter can tell the
 * colour sink which bytes to colour.
 */
#include "logging/line_format.h"

#include <fmt/format.h>

namespace lumivane_lib::logging {

// Truncates to whole seconds and splits the day count from the time of day; e.g. 90061 s after the
// epoch gives 1970-01-02T01:01:01Z.
std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

// Every word is five characters so messages line up; critical and off both fall to ERROR.
std::string_view padded_level(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO ";
    case spdlog::level::warn: return "WARN ";
    default: return "ERROR";
  }
}

std::string format_line(const LineParts& parts, size_t* level_begin, size_t* level_end) {
  std::string line;
  line.reserve(parts.message.size() + parts.target.size() + 40);
  line += '[';
  line += rfc3339_utc(parts.time);
  line += ' ';
  const std::string_view level = padded_level(parts.level);
  // The colour range covers the word only, not its padding: for "INFO " it is 4 bytes long.
  const size_t word_length = level.find(' ') == std::string_view::npos ? level.size()
                                                                       : level.find(' ');
  if (level_begin != nullptr) *level_begin = line.size();
  if (level_end != nullptr) *level_end = line.size() + word_length;
  line += level;
  line += ' ';
  line += parts.target;
  line += "] ";
  for (char c : parts.message) {
    line += c;
    // Continuation lines of a multi-line message are indented four spaces.
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  size_t begin = 0;
  size_t end = 0;
  const std::string line = format_line(
      {.time = msg.time,
       .level = msg.level,
       .target = std::string_view(msg.logger_name.data(), msg.logger_name.size()),
       .message = std::string_view(msg.payload.data(), msg.payload.size())},
      &begin, &end);
  const size_t offset = dest.size();
  dest.append(line.data(), line.data() + line.size());
  // The offsets are shifted by what dest already held, since spdlog reads them as positions in
  // dest.
  msg.color_range_start = offset + begin;
  msg.color_range_end = offset + end;
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>();
}

}  // namespace lumivane_lib::logging
