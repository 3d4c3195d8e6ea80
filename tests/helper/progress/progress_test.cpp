/*
 * Pins down the helper's progress protocol: a stage line is S, tab, stage, tab, percent and
 * newline, and a reboot notice is R, tab, 1 and newline. CapturedOutput swaps the writers' output
 * for a temporary file during one test and restores the previous stream when it is destroyed, so
 * each case sees only its own bytes. The last test writes from eight threads at once and parses
 * every line back to show that lines never interleave.
 */
#include "progress/progress.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumivane_lib::progress {
namespace {

// Points the progress writers at a temporary file for one test.
class CapturedOutput {
 public:
  // redirect_output returns the stream in use before, kept so the destructor can put it back
  // before closing the file.
  CapturedOutput() : file_(std::tmpfile()) { previous_ = redirect_output(file_); }
  ~CapturedOutput() {
    redirect_output(previous_);
    std::fclose(file_);
  }
  std::string bytes() {
    // Flushing before rewinding makes buffered writes visible to fread, and reading from the top
    // each time returns everything written so far.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  std::FILE* file_;
  std::FILE* previous_ = nullptr;
};

TEST(ProgressLines, ExactBytes) {
  struct Case {
    uint8_t stage;
    uint32_t percent;
    std::string expected;
  };
  // The last case writes the largest values of both types, 255 and 4294967295.
  const Case cases[] = {
      {4, 100, std::string("S\t4\t100\n")},
      {0, 0, std::string("S\t0\t0\n")},
      {3, 45, std::string("S\t3\t45\n")},
      {255, 4294967295u, std::string("S\t255\t4294967295\n")},  // no clamping by the writer
  };
  for (const Case& c : cases) {
    // A fresh capture per case keeps outputs from piling up across cases.
    CapturedOutput out;
    emit_stage(c.stage, c.percent);
    EXPECT_EQ(out.bytes(), c.expected);
  }
}

TEST(ProgressLines, RebootLineIsFourBytes) {
  CapturedOutput out;
  report_reboot_required();
  // The explicit length of 4 makes the comparison cover exactly R, tab, 1 and the newline.
  EXPECT_EQ(out.bytes(), std::string("R\t1\n", 4));
}

TEST(ProgressLines, SinkForwardsToTheStandardOutputWriter) {
  CapturedOutput out;
  StdoutProgress sink;
  ProgressSink& as_sink = sink;
  as_sink.report_stage(3, 5);
  as_sink.report_reboot_required();
  EXPECT_EQ(out.bytes(), "S\t3\t5\nR\t1\n");
}

// "S<TAB>digits<TAB>digits", nothing else.
bool parse_stage_line(const std::string& line, int* stage, long long* percent) {
  if (!line.starts_with("S\t")) return false;
  const size_t tab = line.find('\t', 2);
  // Rejects an empty stage field (a tab straight after the prefix) and an empty percent field (a
  // tab as the last character); a third tab makes the percent field fail the digit check.
  if (tab == std::string::npos || tab == 2 || tab + 1 == line.size()) return false;
  const std::string first = line.substr(2, tab - 2);
  const std::string second = line.substr(tab + 1);
  if (first.find_first_not_of("0123456789") != std::string::npos ||
      second.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *stage = std::stoi(first);
  *percent = std::stoll(second);
  return true;
}

TEST(ProgressLines, ManyThreadsNeverTearALine) {
  CapturedOutput out;
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) {
        // Every hundredth line (i = 99, 199, ...) is a reboot line, giving 5 per thread out of
        // 500.
        if (i % 100 == 99) {
          report_reboot_required();
        } else {
          // Multiplying i by 1000003 keeps each thread's percents distinct, and the thread index
          // is the stage, so every stage line is unique; the set at the end then detects a lost or
          // merged line.
          emit_stage(static_cast<uint8_t>(t), static_cast<uint32_t>(i * 1000003));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::istringstream lines(out.bytes());
  int stage_lines = 0;
  int reboot_lines = 0;
  std::set<std::pair<int, long long>> seen;
  for (std::string line; std::getline(lines, line);) {
    int stage = 0;
    long long percent = 0;
    if (line == "R\t1") {
      ++reboot_lines;
    } else if (parse_stage_line(line, &stage, &percent)) {
      ++stage_lines;
      seen.emplace(stage, percent);
    } else {
      // A line that is neither form means two writes were interleaved.
      FAIL() << "torn line: " << line;
    }
  }
  EXPECT_EQ(reboot_lines, kThreads * (kLinesEach / 100));
  EXPECT_EQ(stage_lines, kThreads * (kLinesEach - kLinesEach / 100));
  EXPECT_EQ(seen.size(), static_cast<size_t>(stage_lines));  // every line arrived intact
}

}  // namespace
}  // namespace lumivane_lib::progress
