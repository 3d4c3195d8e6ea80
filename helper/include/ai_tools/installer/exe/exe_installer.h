// The exe route: a tool's setup program run silently ("/S") from the package cache, waited for
// and judged by its exit code (0, 1641 and 3010 are success). The setup program's standard
// output and error go to the null device: the helper's standard output carries the progress
// lines the installer reads, which a child must neither write into nor hold open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tools/error.h"
#include "ai_tools/tool_catalog.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::installer::exe {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::installer::exe";
inline constexpr uint32_t kRebootStarted = 1641;
inline constexpr uint32_t kRebootRequired = 3010;

// {"/S"}
std::vector<std::string> silent_arguments();

struct InstallerRequest {
  std::string operation_id;
  AiToolId tool = AiToolId::OpenCode;
  std::string package_path;
  std::vector<std::string> arguments;
};

// Checks the package, starts it with the arguments in its own folder, waits for it without a
// time limit (the installer that started the helper bounds the whole run) and judges the code.
common::Expected<void, AiToolsError> run_installer(const InstallerRequest& request);

// run_installer with the silent arguments.
common::Expected<void, AiToolsError> install_exe(std::string_view operation_id, AiToolId tool,
                                                 std::string_view package_path);

// True for 0, 1641 and 3010.
bool is_success_exit_code(uint32_t code);

}  // namespace lumivane_lib::ai_tools::installer::exe
