// The result file of the elevated provisioning script ("codex-provision-result.json") and what
// the provisioning step makes of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex {

inline constexpr std::string_view kProvisionResultFile = "codex-provision-result.json";
inline constexpr std::string_view kProvisionResultTempFile = "codex-provision-result.json.tmp";

struct ProvisionResult {
  bool success = false;
  bool provisioned = false;
  bool existing_provisioned = false;
  std::optional<std::string> error_code{};
  std::optional<std::string> error_message{};
  std::optional<std::string> error_phase{};
  std::optional<std::string> error_type{};
  std::optional<std::string> fully_qualified_error_id{};
  std::optional<std::string> category_info{};
};

// Parses the file's bytes: one JSON object, UTF-8 without byte-order mark, nothing but white
// space after it, no key twice, success and provisioned present as booleans, existingProvisioned
// a boolean when present, the error fields text or null; unknown keys are ignored. The error is
// the reason text.
common::Expected<ProvisionResult, std::string> parse_provision_result(std::string_view bytes);

struct ProvisioningSucceeded {
  bool existing_provisioned = false;
};
struct ProvisioningFailed {
  std::string reason;
};
struct ProvisioningExitedWithoutResult {
  std::string reason;
};
struct ProvisioningAmbiguous {
  std::string reason;
};
using ProvisioningOutcome = std::variant<ProvisioningSucceeded, ProvisioningFailed,
                                         ProvisioningExitedWithoutResult, ProvisioningAmbiguous>;

// Succeeded when success and provisioned are both true; otherwise Failed with "code={} phase={}
// type={} fully_qualified_error_id={} category={} message={} exit_code={}".
ProvisioningOutcome judge_provision_result(const ProvisionResult& result,
                                           std::string_view exit_code_text);

// "1 (0x00000001)", or "unavailable" when the exit code could not be read.
std::string provisioning_exit_code_text(std::optional<uint32_t> exit_code);

// Every character other than ASCII letters, digits and "-" becomes "_".
std::string sanitize_path_token(std::string_view text);

}  // namespace lumivane_lib::ai_tools::codex
