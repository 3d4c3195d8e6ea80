// The WebView2 runtime prerequisite of the install manager: the installed runtime's version read
// from the registry and, when the runtime is missing or older than 122.0.2365.46, the silent run
// of the runtime bootstrapper the installer carries as raw-data resource 251.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "child_wait_limits.h"
#include "platform/registry.h"
#include "platform/result.h"

namespace kntsetup::installer {

inline constexpr const char* kWebView2ClientKey =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr const char* kWebView2MinimumVersion = "122.0.2365.46";
inline constexpr std::array<uint32_t, 4> kWebView2Minimum = {122, 0, 2365, 46};
inline constexpr uint32_t kBootstrapperResourceId = 251;
inline constexpr int kWebView2RegistrationChecks = 6;
inline constexpr std::chrono::milliseconds kWebView2RegistrationPause{1000};

// Results of EnsureWebView2Runtime and InstallWebView2RuntimeOnce.
enum WebView2Result : int {
  kWebView2Ready = 0,           // present at or above the minimum; nothing done
  kWebView2Installed = 1,       // installed or upgraded now (or it reached the minimum meanwhile)
  kWebView2NotWritten = 2,      // the bootstrapper could not be written out
  kWebView2NotStarted = 3,      // the bootstrapper could not be started or waited for
  kWebView2NotRegistered = 4,   // no runtime registration after the bootstrapper ended
  kWebView2StillTooOld = 5,     // registered, but below the minimum
};

// Detail codes beside the results (besides Windows errors and the bootstrapper's exit code).
inline constexpr uint32_t kDetailNotFound = 1168;          // ERROR_NOT_FOUND
inline constexpr uint32_t kDetailRevisionMismatch = 1306;  // ERROR_REVISION_MISMATCH

// Called with 0 while checking and 1 while installing or upgrading.
using WebView2Progress = std::function<void(int value)>;

// Makes sure a runtime of at least the minimum version is installed: one bootstrapper attempt
// for a missing runtime, up to three for one that is too old. `detail` (may be null) receives 0
// on success, else the failed step's Windows error, the bootstrapper's exit code, 1168 or 1306.
int EnsureWebView2Runtime(uint32_t* detail, const WebView2Progress& progress);

// Whether a valid runtime version is registered under HKLM (32-bit view) or HKCU; the HKLM one
// is selected when both are. `version` (may be null) receives it, or "" when none is.
bool IsWebView2RuntimeInstalled(std::string* version);

// One bootstrapper attempt: write it out, run it, check the registration up to six times a
// second apart, delete it.
int InstallWebView2RuntimeOnce(bool runtime_was_present, int attempt, uint32_t* detail);

// Writes resource 251 as "LumivaneWebView2Setup_<pid>_<attempt>.exe" into a fresh private folder
// of the temporary folder; the program's path, or the Windows error (1814 missing resource, 1812
// empty resource, 122 temporary folder too long).
platform::Result<std::string> ExtractWebView2Bootstrapper(int attempt);

// Runs "\"<path>\" /silent /install" and waits at most `limit`; the exit code, or the error of
// the failed start or wait (258 when the limit passed; the bootstrapper is then ended).
platform::Result<uint32_t> RunWebView2Bootstrapper(
    const std::string& path, std::chrono::milliseconds limit = kBootstrapperWaitLimit);

// Deletes the written bootstrapper and its folder, or schedules both for deletion at the next
// reboot when the file cannot be deleted now.
void DeleteWebView2Bootstrapper(const std::string& path);

// The "pv" value under the client key of `root` in `view`, trimmed; true when it is a REG_SZ of
// a dotted version that parses and is not 0.0.0.0.
bool ReadWebView2RuntimeVersion(platform::registry::Root root, platform::registry::View view,
                                std::string* version);

// Exactly four dot-separated decimal parts, each with at least one digit and fitting 32 bits.
// `numbers` is untouched on failure.
bool ParseDottedVersion(std::string_view text, std::array<uint32_t, 4>* numbers);

// True when the text does not parse or is below 122.0.2365.46.
bool IsVersionBelowWebView2Minimum(std::string_view text);

}  // namespace kntsetup::installer
