// The portable process check: Get-CimInstance Win32_Process, the processes of this machine whose
// executable path starts with the prefix (ordinal, ignoring case).
#include "literals.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "scripts.h"

namespace powershell {

Outcome run_process_check(const Context& context) {
  auto prefix = literal_between(context.script, "$prefix = ");
  if (!prefix) return unreadable_script("process check", "no single literal value after $prefix = ");
  if (cmdlet_missing(context, "Get-CimInstance")) {
    return script_error("Get-CimInstance", not_recognized_text("Get-CimInstance"));
  }
  const std::string wanted = platform::path::ascii_lower(*prefix);
  bool running = false;
  for (const auto& entry : platform::process::snapshot()) {
    if (!entry.image_path.empty() && platform::path::ascii_lower(entry.image_path).starts_with(wanted)) {
      running = true;
    }
  }
  return Outcome{.out = nlohmann::json{{"running", running}}.dump() + "\r\n", .err = {}, .exit_code = 0};
}

}  // namespace powershell
