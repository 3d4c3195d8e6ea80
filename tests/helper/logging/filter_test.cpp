/*
 * These tests parse log filter directive strings and check the level each target gets. The most
 * specific whole-component match wins, broken directives are skipped, and the default level is
 * info.
 */
#include "logging/filter.h"

#include <gtest/gtest.h>

namespace lumivane_lib::logging {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, DirectivesPickTheMostSpecificTarget) {
  struct Case {
    const char* directives;
    const char* target;
    level_enum expected;
  };
  // For the first three-directive string, lumivane_lib::ai_tools::cache matches both lumivane_lib
  // and lumivane_lib::ai_tools; the longer one wins, giving warn. "other" matches neither and
  // falls back to the bare error.
  const Case cases[] = {
      {"", "lumivane_lib::ai_tools::cache", spdlog::level::info},
      {"debug", "lumivane_lib::ai_tools::cache", spdlog::level::debug},
      {"WARN", "anything", spdlog::level::warn},
      {"warning", "anything", spdlog::level::warn},
      {"off", "anything", spdlog::level::off},
      {"lumivane_lib::download=debug", "lumivane_lib::download::manager", spdlog::level::debug},
      {"lumivane_lib::download=debug", "lumivane_lib::ai_tools", spdlog::level::info},
      // A directive covers whole path components only.
      {"lumivane_lib::down=debug", "lumivane_lib::download", spdlog::level::info},
      {"error,lumivane_lib=trace,lumivane_lib::ai_tools=warn", "lumivane_lib::ai_tools::cache",
       spdlog::level::warn},
      {"error,lumivane_lib=trace,lumivane_lib::ai_tools=warn", "lumivane_lib::download",
       spdlog::level::trace},
      {"error,lumivane_lib=trace", "other", spdlog::level::err},
      // A bare target turns on all its levels; later directives for the same target win.
      {"lumivane_lib::download", "lumivane_lib::download", spdlog::level::trace},
      {"a=debug,a=error", "a::b", spdlog::level::err},
      // Broken directives are skipped.
      {"a=loud, ,=debug,debug", "a", spdlog::level::debug},
      {" info , a = trace ", "a", spdlog::level::trace},
  };
  // Each failure prints its directives and target, so the failing case can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(Filter::parse(c.directives).level_for(c.target), c.expected)
        << "directives=" << c.directives << " target=" << c.target;
  }
}

TEST(LogFilter, DefaultFilterIsInfo) {
  EXPECT_EQ(Filter().default_level(), spdlog::level::info);
  EXPECT_EQ(Filter().level_for("lumivane_lib::ai_tools::ai_tool_helper"), spdlog::level::info);
}

TEST(LogFilter, LevelNames) {
  EXPECT_EQ(parse_level("Trace"), spdlog::level::trace);
  EXPECT_EQ(parse_level("error"), spdlog::level::err);
  // critical is not an accepted level name here.
  EXPECT_EQ(parse_level("critical"), std::nullopt);
  EXPECT_EQ(parse_level(""), std::nullopt);
}

}  // namespace
}  // namespace lumivane_lib::logging
