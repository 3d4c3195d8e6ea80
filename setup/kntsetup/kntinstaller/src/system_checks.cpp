/*
 * Reads the processor architecture and the NT version numbers and decides whether the installer
 * supports them. The architecture must be one of the two accepted constants. Windows must be
 * version 10 at or above kMinimumBuild, or any later major version, and the version numbers must
 * be readable.
 */
#include "system_checks.h"

#include <fmt/format.h>

#include "platform/machine.h"
#include "platform/native_modules.h"

namespace kntsetup::installer {

uint16_t NativeProcessorArchitecture() {
  auto machine = platform::Machine::current();
  return machine ? (*machine)->settings().processor_architecture : 0;
}

bool IsSupportedArchitecture(uint16_t architecture) {
  return architecture == kProcessorArchitectureAmd64 || architecture == kProcessorArchitectureIa64;
}

bool GetNtVersionNumbers(uint32_t& major, uint32_t& minor, uint32_t& build) {
  auto module = platform::native::load_library("ntdll.dll");
  if (!module) return false;
  bool found = false;
  // ntdll's RtlGetNtVersionNumbers is looked up by name and called with the three out-parameters.
  if (auto procedure = platform::native::get_proc_address(*module, "RtlGetNtVersionNumbers")) {
    using Function = void (*)(uint32_t*, uint32_t*, uint32_t*);
    auto function = reinterpret_cast<Function>(platform::native::procedure_address(*procedure));
    function(&major, &minor, &build);
    found = true;
  }
  (void)platform::native::free_library(*module);
  return found;
}

bool IsSupportedVersion(bool known, uint32_t major, uint32_t build) {
  if (!known) return false;
  // Flag bits are masked off before the build is compared, and a major version above 10 passes
  // with any build.
  return major > 10 || (major == 10 && (build & ~kBuildFlagBits) >= kMinimumBuild);
}

std::string VersionRefusalText() {
  // The refusal names the product, the minimum Windows release and kMinimumBuild.
  return fmt::format("{} 需要 {} (build {}) 或更高版本，当前系统版本过低，不支持安装。", "Codex",
                     "Windows 10 2004", kMinimumBuild);
}

}  // namespace kntsetup::installer
