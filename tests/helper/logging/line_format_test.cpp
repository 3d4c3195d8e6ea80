/*
 * These tests check format_line byte for byte: a bracketed head with the time in whole seconds, a
 * padded level word and the target, then the message. They also check continuation indents, RFC
 * 3339 UTC times, and the offsets of the level word. Through an ansicolor sink, the tests confirm
 * LineFormatter lets colour cover only that word.
 */
#include "logging/line_format.h"

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ansicolor_sink.h>

namespace lumivane_lib::logging {
namespace {

using namespace std::chrono;

// 2026-01-01T08:00:00Z plus 999 ms: whole seconds only in the line.
const system_clock::time_point kTime = system_clock::time_point(seconds(1767254400)) + milliseconds(999);

TEST(LogLine, ExactBytesForEveryLevel) {
  struct Case {
    spdlog::level::level_enum level;
    const char* expected;
  };
  // INFO and WARN carry a trailing blank so every level takes five columns and the targets line
  // up. critical prints as ERROR.
  const Case cases[] = {
      {spdlog::level::trace, "[2026-01-01T08:00:00Z TRACE t::m] hello\n"},
      {spdlog::level::debug, "[2026-01-01T08:00:00Z DEBUG t::m] hello\n"},
      {spdlog::level::info, "[2026-01-01T08:00:00Z INFO  t::m] hello\n"},
      {spdlog::level::warn, "[2026-01-01T08:00:00Z WARN  t::m] hello\n"},
      {spdlog::level::err, "[2026-01-01T08:00:00Z ERROR t::m] hello\n"},
      {spdlog::level::critical, "[2026-01-01T08:00:00Z ERROR t::m] hello\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_line({.time = kTime, .level = c.level, .target = "t::m", .message = "hello"}),
              c.expected);
  }
}

TEST(LogLine, ContinuationLinesAreIndentedByFourBlanks) {
  // Every line after the first gets four blanks, including the empty one, and one newline ends the
  // whole entry.
  EXPECT_EQ(format_line({.time = kTime,
                         .level = spdlog::level::info,
                         .target = "lumivane_lib::ai_tools::ai_tool_helper",
                         .message = "first\nsecond\n\nfourth"}),
            "[2026-01-01T08:00:00Z INFO  lumivane_lib::ai_tools::ai_tool_helper] first\n"
            "    second\n    \n    fourth\n");
}

TEST(LogLine, Rfc3339Utc) {
  // The cases cover the epoch, a leap day and the last second of a year.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point(seconds(0))), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(system_clock::time_point(seconds(951782400))), "2000-02-29T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(system_clock::time_point(seconds(4102444799))), "2099-12-31T23:59:59Z");
}

TEST(LogLine, LevelRangeCoversTheWordOnly) {
  size_t begin = 0;
  size_t end = 0;
  const std::string line =
      format_line({.time = kTime, .level = spdlog::level::warn, .target = "t", .message = "m"},
                  &begin, &end);
  // The offsets exclude WARN's padding blank, so end − begin is 4.
  EXPECT_EQ(line.substr(begin, end - begin), "WARN");
}

// A real sink writes into a temporary file so the exact bytes, escape codes included, can be read
// back. The inner block ends the sink before the file is rewound.
std::string sink_output(spdlog::color_mode mode) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  {
    spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex> sink(file, mode);
    sink.set_formatter(std::make_unique<LineFormatter>());
    const std::string payload = "text";
    spdlog::details::log_msg msg(kTime, spdlog::source_loc{}, "lumivane_lib::x",
                                 spdlog::level::err, payload);
    sink.log(msg);
  }
  std::rewind(file);
  std::string out;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) out += static_cast<char>(c);
  std::fclose(file);
  return out;
}

TEST(LogLine, ColourPaintsOnlyTheLevelAndOnlyWhenAsked) {
  EXPECT_EQ(sink_output(spdlog::color_mode::never),
            "[2026-01-01T08:00:00Z ERROR lumivane_lib::x] text\n");
  const std::string coloured = sink_output(spdlog::color_mode::always);
  // The first escape code comes after the time and the reset directly follows ERROR, so only the
  // level word is coloured, and only in always mode.
  EXPECT_NE(coloured.find("\033["), std::string::npos);
  EXPECT_NE(coloured.find("ERROR\033[m lumivane_lib::x] text\n"), std::string::npos) << coloured;
  EXPECT_TRUE(coloured.starts_with("[2026-01-01T08:00:00Z \033[")) << coloured;
}

}  // namespace
}  // namespace lumivane_lib::logging
