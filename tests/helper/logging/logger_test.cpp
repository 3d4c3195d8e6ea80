/*
 * Checks the helper's logging: how the colour mode is read from a style value, that records carry
 * their target name and obey a per-target level filter, that spdlog's default logger writes into
 * the same output, that a second install is refused while one is active, and that the filter can
 * come from an environment variable. LogCapture installs a configuration for its lifetime and
 * gathers the text, so the environment test calls uninstall first for install_from_environment to
 * take effect.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "helper/log_capture.h"
#include "platform/env.h"

namespace lumivane_lib::logging {
namespace {

TEST(HelperLog, ColourModeFromTheStyleVariable) {
  // An absent value and an empty string both fall back to Automatic, and the upper-case NEVER
  // still matches Never.
  EXPECT_EQ(parse_color_mode(std::nullopt), ColorMode::Automatic);
  EXPECT_EQ(parse_color_mode("always"), ColorMode::Always);
  EXPECT_EQ(parse_color_mode("NEVER"), ColorMode::Never);
  EXPECT_EQ(parse_color_mode("auto"), ColorMode::Automatic);
  EXPECT_EQ(parse_color_mode(""), ColorMode::Automatic);
}

TEST(HelperLog, RecordsCarryTheirTargetAndFollowTheFilter) {
  // The filter is a default level followed by target=level pairs; targets under
  // lumivane_lib::download get debug over the default info, and those under ai_tools are raised to
  // warn.
  knt::test::LogCapture capture("info,lumivane_lib::download=debug,lumivane_lib::ai_tools=warn");
  logger("lumivane_lib::download::manager").debug("download create_task_accepted task_id={}", "dl-1");
  logger("lumivane_lib::ai_tools::ai_tool_helper").info("dropped");
  logger("lumivane_lib::ai_tools::ai_tool_helper").warn("kept {}", 1);
  logger("lumivane_lib::other").debug("dropped");
  logger("lumivane_lib::other").info("line one\nline two");

  const std::string text = capture.text();
  EXPECT_NE(text.find(" DEBUG lumivane_lib::download::manager] download create_task_accepted "
                      "task_id=dl-1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" WARN  lumivane_lib::ai_tools::ai_tool_helper] kept 1\n"), std::string::npos);
  // A newline inside a message continues on a new line indented by four spaces, so every physical
  // line still reads as part of one record.
  EXPECT_NE(text.find(" INFO  lumivane_lib::other] line one\n    line two\n"), std::string::npos);
  // Both records named dropped fall below their target's level: info under ai_tools=warn, and
  // debug under the default info.
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(HelperLog, SpdlogDefaultLoggerWritesIntoTheHelperLog) {
  knt::test::LogCapture capture;
  // A record sent through spdlog's default logger appears under the bare target lumivane_lib.
  spdlog::info("stray {}", "record");
  EXPECT_NE(capture.text().find(" INFO  lumivane_lib] stray record\n"), std::string::npos)
      << capture.text();
}

TEST(HelperLog, InstallsOnceUntilUninstalled) {
  knt::test::LogCapture capture;
  LogConfig second;
  // install returns false while the capture's configuration is active, and the capture keeps
  // receiving records afterwards.
  EXPECT_FALSE(install(std::move(second)));
  logger("lumivane_lib::x").info("still captured");
  EXPECT_NE(capture.text().find("still captured"), std::string::npos);
}

TEST(HelperLog, FilterComesFromTheEnvironment) {
  // Any installed configuration is removed first, since install refuses while one is active.
  uninstall();
  platform::env::set(kFilterVariable, "warn,lumivane_lib::ai_tools::cache=debug");
  ASSERT_TRUE(install_from_environment());
  // The cache target takes its own pair's debug, while other ai_tools targets take the default
  // warn.
  EXPECT_EQ(logger("lumivane_lib::ai_tools::cache").level(), spdlog::level::debug);
  EXPECT_EQ(logger("lumivane_lib::ai_tools::ai_tool_helper").level(), spdlog::level::warn);
  uninstall();

  platform::env::unset(kFilterVariable);
  ASSERT_TRUE(install_from_environment());
  // With the variable unset the default level is info, so debug records are not logged.
  EXPECT_EQ(logger("lumivane_lib::ai_tools::cache").level(), spdlog::level::info);
  EXPECT_FALSE(logger("lumivane_lib::ai_tools::cache").should_log(spdlog::level::debug));
  uninstall();
}

}  // namespace
}  // namespace lumivane_lib::logging
