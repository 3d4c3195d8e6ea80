// ntdll's RtlGetNtVersionNumbers: the machine's Windows version, with the flag bits Windows puts
// in the top four bits of the build number (0xF0000000 on a release build).
#include <array>

#include "native/native_modules_internal.h"
#include "platform/machine.h"

namespace platform::native {
namespace {

constexpr uint32_t kReleaseBuildFlags = 0xF0000000u;

// void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build)
void knt_RtlGetNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build) {
  MachineSettings settings;
  if (auto machine = Machine::current()) settings = (*machine)->settings();
  if (major) *major = settings.major_version;
  if (minor) *minor = settings.minor_version;
  if (build) *build = (settings.build_number & ~kReleaseBuildFlags) | kReleaseBuildFlags;
}

Cell version_entry(std::span<const Cell> c) {
  knt_RtlGetNtVersionNumbers(cell_pointer<uint32_t>(builtin::arg(c, 0)),
                             cell_pointer<uint32_t>(builtin::arg(c, 1)),
                             cell_pointer<uint32_t>(builtin::arg(c, 2)));
  return 0;
}

const std::array kExports = {
    BuiltinExport{"RtlGetNtVersionNumbers", reinterpret_cast<void*>(&knt_RtlGetNtVersionNumbers),
                  version_entry},
};

}  // namespace
}  // namespace platform::native

namespace platform::native::builtin {

std::span<const BuiltinExport> ntdll_exports() { return kExports; }

}  // namespace platform::native::builtin
