/*
 * Checks the trace helpers. sanitize_field replaces control characters and cuts text at 4096
 * characters, while truncate_detail only cuts, at 1500. The info, warn and error functions each
 * write one log line with the operation id, phase, event, elapsed milliseconds and sanitized
 * detail. The fake clock is created before start() and advanced after it, so elapsed_ms is exactly
 * the 1234 ms advance. A log capture set to a level collects what was written.
 */
#include "ai_tools/trace/trace.h"

#include <string>

#include <gtest/gtest.h>

#include "common/unicode.h"
#include "helper/log_capture.h"
#include "logging/field.h"
#include "support/fake_clock.h"

namespace lumivane_lib::ai_tools::trace {
namespace {

using namespace std::chrono;

// Counts characters rather than bytes, so the character limits below can be checked on multibyte
// text.
size_t scalar_count(const std::string& text) { return common::to_scalar_values(text).size(); }

TEST(TraceSanitizer, ReplacesControlCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // CR, LF and tab each become one space, so CR LF turns into two spaces. Other C0 controls, DEL
  // and C1 controls become '?'. No-break space and non-ASCII letters pass unchanged, and a byte
  // that is not valid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"a\r\nb", "a  b"},
      {"tab\there", "tab here"},
      {std::string("nul\0x", 5), "nul?x"},
      {"esc\x1b[0m", "esc?[0m"},
      {"del\x7f", "del?"},
      {"nel\xC2\x85!", "nel?!"},           // U+0085
      {"c1\xC2\x9F!", "c1?!"},             // U+009F
      {"nbsp\xC2\xA0!", "nbsp\xC2\xA0!"},  // U+00A0 passes
      {"中文 detail", "中文 detail"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},      // invalid UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(logging::sanitize_field(c.input), c.expected);
}

TEST(TraceSanitizer, LimitIs4096Characters) {
  const std::string exact(4096, 'x');
  EXPECT_EQ(logging::sanitize_field(exact), exact);

  // One character over the limit: the first 4096 are kept and the 14-character marker
  // "...[truncated]" is appended, so the result is longer than the limit.
  const std::string over = std::string(4096, 'y') + "z";
  EXPECT_EQ(logging::sanitize_field(over), std::string(4096, 'y') + "...[truncated]");

  // Characters, not bytes: 4,097 Chinese characters keep 4,096 of them.
  std::string chinese;
  for (int i = 0; i < 4097; ++i) chinese += "中";
  const std::string cut = logging::sanitize_field(chinese);
  EXPECT_TRUE(cut.ends_with("中...[truncated]"));
  // 4096 kept characters plus the 14 ASCII characters of the marker give 4110 scalar values,
  // although the byte count is far higher.
  EXPECT_EQ(scalar_count(cut), 4096u + 14u);
}

TEST(TruncateDetail, LimitIs1500CharactersAndNothingElseChanges) {
  // Exactly 1500 characters, ending in a newline, come back unchanged: nothing is cut at the
  // limit, and unlike sanitize_field the newline is not replaced.
  const std::string exact = std::string(1499, 'a') + "\n";
  EXPECT_EQ(truncate_detail(exact), exact);

  std::string over;
  for (int i = 0; i < 1501; ++i) over += "é";
  const std::string cut = truncate_detail(over);
  EXPECT_TRUE(cut.ends_with("é...[truncated]"));
  // 1500 kept 'é' characters of two bytes each, plus the 14-character marker, give 1514 scalar
  // values.
  EXPECT_EQ(scalar_count(cut), 1500u + 14u);

  // CR and LF survive, showing that truncate_detail does no sanitizing of its own.
  EXPECT_EQ(truncate_detail("line\r\nbreak"), "line\r\nbreak");
}

TEST(TraceLines, FormatAndElapsedTime) {
  knt::test::ScopedFakeClock clock;
  knt::test::LogCapture capture("info");
  const CodexInstallTrace trace = CodexInstallTrace::start("helper-1-0\n");
  // The newline in the id is already turned into a space at start, which is why the expected lines
  // show two spaces between the id and "phase=".
  EXPECT_EQ(trace.operation_id, "helper-1-0 ");
  clock->advance(milliseconds(1234));
  trace::info(trace, "workflow", "started", "package_path=C:\\cache\\Codex.msix");
  // The CR LF inside this detail must appear as two spaces in the written line.
  trace::warn(trace, "routing", "fallback", "from=msix to=portable\r\nreason=x");
  trace::error(trace, "workflow", "failed", "code=CODEX_PACKAGE_INVALID");
  // warn_process_blocked writes a fixed phase, event and detail, so only that part of its line is
  // matched.
  trace::warn_process_blocked(trace);

  const std::string text = capture.text();
  // Level names are padded to five characters, so INFO and WARN are followed by two spaces and
  // ERROR by one.
  EXPECT_NE(text.find(" INFO  lumivane_lib::ai_tools::codex::trace] ai_tools codex_install "
                      "operation_id=helper-1-0  phase=workflow event=started elapsed_ms=1234 "
                      "detail=package_path=C:\\cache\\Codex.msix\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" WARN  lumivane_lib::ai_tools::codex::trace] ai_tools codex_install "
                      "operation_id=helper-1-0  phase=routing event=fallback elapsed_ms=1234 "
                      "detail=from=msix to=portable  reason=x\n"),
            std::string::npos);
  EXPECT_NE(text.find(" ERROR lumivane_lib::ai_tools::codex::trace] ai_tools codex_install "
                      "operation_id=helper-1-0  phase=workflow event=failed elapsed_ms=1234 "
                      "detail=code=CODEX_PACKAGE_INVALID\n"),
            std::string::npos);
  EXPECT_NE(text.find("phase=portable_process_check event=blocked elapsed_ms=1234 "
                      "detail=Codex process is running from the install root\n"),
            std::string::npos);
  // Four calls were made and four messages captured, so each call writes exactly one message.
  EXPECT_EQ(capture.messages().size(), 4u);
}

TEST(TraceLines, LinesBelowTheLevelAreNotWritten) {
  // At level warn the info call is dropped and only the warn line reaches the capture.
  knt::test::LogCapture capture("warn");
  const CodexInstallTrace trace = CodexInstallTrace::start("helper-2-0");
  trace::info(trace, "workflow", "started", "x");
  trace::warn(trace, "workflow", "kept", "y");
  const auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("event=kept"), std::string::npos);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::trace
