// The AI-tool workflow, the whole job of one corvanta_helper run: installed check, configuration,
// cache directory, cached or downloaded package, install route. One thread runs it from start to
// end; the first failure ends it.
#pragma once

#include <cstdint>
#include <string_view>

#include "ai_tools/ai_tool_helper/helper_failure.h"
#include "ai_tools/ai_tool_helper/steps.h"
#include "ai_tools/helper_args.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::ai_tool_helper";

using WorkflowOutcome = common::Expected<void, HelperFailure>;

// Runs the workflow with the production steps and returns the process exit code.
uint32_t run(const HelperArgs& args);
// The same with the given steps: logs the completion or the failure with the elapsed time.
uint32_t run(const HelperArgs& args, WorkflowSteps& steps);

WorkflowOutcome run_workflow(const HelperArgs& args, WorkflowSteps& steps);

// The Codex route: a new operation id and trace, the Codex install workflow, then the default
// skills (whose failure is only a trace warning).
WorkflowOutcome install_codex(std::string_view package_path, WorkflowSteps& steps);

// The exe route of OpenCode, Hermes and DsHarness: the package must have the extension exe;
// stage 4 at 0 before and at 100 after a successful installer run.
WorkflowOutcome install_exe_package(AiToolId tool, std::string_view package_path,
                                    WorkflowSteps& steps);

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
