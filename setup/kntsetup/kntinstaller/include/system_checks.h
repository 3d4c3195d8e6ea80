// The systems the installer accepts: a 64-bit processor and Windows 10 build 19041 (version
// 2004) or later.
#pragma once

#include <cstdint>
#include <string>

namespace kntsetup::installer {

inline constexpr uint16_t kProcessorArchitectureIa64 = 6;
inline constexpr uint16_t kProcessorArchitectureAmd64 = 9;
inline constexpr uint32_t kMinimumBuild = 19041;
// RtlGetNtVersionNumbers reports flag bits in the top four bits of the build number.
inline constexpr uint32_t kBuildFlagBits = 0xF0000000u;

inline constexpr const char* kNotice = "提示";
inline constexpr const char* kArchitectureRefusal = "目前只支持64位Windows操作系统！";

// GetNativeSystemInfo's processor architecture of the machine.
uint16_t NativeProcessorArchitecture();
bool IsSupportedArchitecture(uint16_t architecture);

// RtlGetNtVersionNumbers, looked up by name in "ntdll.dll"; false when the module or the export
// is missing. The out-values are untouched then.
bool GetNtVersionNumbers(uint32_t& major, uint32_t& minor, uint32_t& build);
// Windows above 10, or 10 with a build (flag bits removed) of at least 19041.
bool IsSupportedVersion(bool known, uint32_t major, uint32_t build);
// The refusal shown on older systems.
std::string VersionRefusalText();

}  // namespace kntsetup::installer
