// The helper's standard output: stage lines "S\t<stage>\t<percent>\n" and the reboot line
// "R\t1\n", nothing else. Each line is written whole under one process-wide lock and flushed
// before the lock is released, so lines from several threads never interleave. Write errors are
// dropped: a closed standard output never stops the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace lumivane_lib::progress {

// Stages of the progress protocol.
inline constexpr uint8_t kStageDownload = 0;
inline constexpr uint8_t kStageVerify = 1;
inline constexpr uint8_t kStagePrepare = 2;
inline constexpr uint8_t kStageCodexDeploy = 3;
inline constexpr uint8_t kStageInstall = 4;

// Writes one stage line and flushes. Callers pass a percent from 0 to 100; it is not clamped.
void emit_stage(uint8_t stage, uint32_t percent);
// Writes the reboot line and flushes.
void report_reboot_required();

// The re-entrant lock that every writer to standard output holds for a whole line.
std::recursive_mutex& output_lock();

// Points the writers at another stream (tests); returns the previous one. nullptr restores
// standard output.
std::FILE* redirect_output(std::FILE* stream);

// Receiver of progress reports, for components that take a sink instead of writing themselves.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void report_stage(uint8_t stage, uint32_t percent) = 0;
  virtual void report_reboot_required() = 0;
};

// The standard-output writer as a sink; stateless.
class StdoutProgress final : public ProgressSink {
 public:
  void report_stage(uint8_t stage, uint32_t percent) override { emit_stage(stage, percent); }
  void report_reboot_required() override { progress::report_reboot_required(); }
};

}  // namespace lumivane_lib::progress
