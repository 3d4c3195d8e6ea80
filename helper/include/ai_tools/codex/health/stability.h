// The wait until Windows has finished registering Codex for the current user: the package must
// appear within a 2-second grace and then stay free of transient deployment states for 2 seconds;
// the whole wait is bounded to 30 seconds (plus one round) on the platform clock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai_tools/trace/trace.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::health {

inline constexpr std::chrono::milliseconds kStabilityTimeout{30000};
inline constexpr std::chrono::milliseconds kStableHold{2000};
inline constexpr std::chrono::milliseconds kStabilityPoll{500};
inline constexpr std::chrono::milliseconds kRegistrationGrace{2000};

// One look at the current user's OpenAI.Codex package: its status issues read without the
// signature check, nothing when it is not registered, or the error of activating the package
// manager, finding the package or reading its status.
using RegistrationProbe =
    std::function<common::Expected<std::optional<std::vector<std::string>>, std::string>()>;

// True when the package became stable, false otherwise (never an error); trace phase deployment.
bool wait_for_stability(const trace::CodexInstallTrace& trace, const RegistrationProbe& probe);

}  // namespace lumivane_lib::ai_tools::codex::health
