// The helper's log line: "[2026-01-01T08:00:00Z INFO  target] message", continuation lines of a
// message indented by four blanks.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>

namespace lumivane_lib::logging {

// UTC time in RFC 3339 form to whole seconds: 2026-01-01T08:00:00Z.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// The level in upper case padded with blanks to five characters ("INFO ", "ERROR"); spdlog's
// critical level prints as ERROR.
std::string_view padded_level(spdlog::level::level_enum level);

struct LineParts {
  std::chrono::system_clock::time_point time;
  spdlog::level::level_enum level = spdlog::level::info;
  std::string_view target;
  std::string_view message;
};

// The whole line with its final line feed. `level_begin` and `level_end`, when given, receive
// the byte range of the level word (without its padding), the part that colouring paints.
std::string format_line(const LineParts& parts, size_t* level_begin = nullptr,
                        size_t* level_end = nullptr);

// spdlog formatter writing format_line with the logger's name as the target.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace lumivane_lib::logging
