/*
 * Decides whether any process is running from an installation root. It builds a prefix from the
 * root, runs a PowerShell process check through the shared runner, and reads the one-field JSON
 * reply.
 */
#include "ai_tools/codex/portable/process_check.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_tools/powershell/powershell_runner.h"
#include "ai_tools/codex/powershell_scripts.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::portable {

common::Expected<bool, std::string> probe_running_from_root(std::string_view root,
                                                            const trace::CodexInstallTrace& trace) {
  constexpr uint64_t kTimeoutSeconds = 15;
  // The root in plain drive-letter form without trailing separators, then one backslash, so
  // that C:\...\Codex does not also match C:\...\Codex2.
  auto normalized = platform::path::normalize(root);
  std::string prefix = normalized ? *normalized : std::string(root);
  while (!prefix.empty() && (prefix.back() == '\\' || prefix.back() == '/')) prefix.pop_back();
  prefix += '\\';
  auto output = powershell::run_powershell(process_check_script(prefix), kTimeoutSeconds, trace,
                               "portable_process_check");
  if (!output) return common::unexpected(output.error());
  // Parsing without exceptions (third argument false) yields a discarded value on bad text, so
  // malformed output becomes an error here rather than a false result.
  const nlohmann::json parsed = nlohmann::json::parse(*output, nullptr, false);
  if (parsed.is_discarded()) {
    return common::unexpected(fmt::format("parse process probe: {}", "invalid JSON"));
  }
  const auto running = parsed.is_object() ? parsed.find("running") : parsed.end();
  // A reply that is not an object, has no running key or holds a non-boolean value counts as not
  // running; only a literal true returns true.
  return running != parsed.end() && running->is_boolean() && running->get<bool>();
}

}  // namespace lumivane_lib::ai_tools::codex::portable
