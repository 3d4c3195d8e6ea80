// The installer's trace lines: "ai_tools msix_install operation_id={} tool_id=ChatGptCodex
// phase={} event={} elapsed_ms={} detail={}" with the detail made log-safe, and its failure line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

#include "ai_tools/installer/msix/msix_installer.h"

namespace lumivane_lib::ai_tools::installer::msix {

struct MsixInstallTrace {
  std::string operation_id;  // sanitised
  std::chrono::steady_clock::time_point started;

  static MsixInstallTrace start(std::string_view operation_id);
  long long elapsed_ms() const;
  void line(spdlog::level::level_enum level, std::string_view phase, std::string_view event,
            std::string_view detail) const;
  void info(std::string_view phase, std::string_view event, std::string_view detail) const {
    line(spdlog::level::info, phase, event, detail);
  }
  // The one Error line of a failed install.
  void failed(const StepFailure& failure) const;
};

// A failure of one of the installer's own checks.
StepFailure failure(std::string_view code, AiToolsErrorKind kind, bool retryable,
                    std::optional<std::string> source, std::string detail);

// "0x{:08X}".
std::string hresult_text(uint32_t hresult);

}  // namespace lumivane_lib::ai_tools::installer::msix
