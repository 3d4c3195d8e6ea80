// The runtime check and the attempts around the bootstrapper; writing, running and deleting the
// bootstrapper itself is installmgr_bootstrapper.cpp.
#include "installmgr_webview2.h"

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "source_log.h"

namespace kntsetup::installer {
namespace {

namespace reg = platform::registry;

std::string Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// A null detail pointer is allowed and simply skips the write.
void SetDetail(uint32_t* detail, uint32_t value) {
  if (detail) *detail = value;
}

// The runtime is registered and reaches the minimum now.
bool RuntimeReachesMinimum(std::string* version) {
  // The version is checked only when the runtime is registered. A version that cannot be parsed
  // counts as below the minimum.
  return IsWebView2RuntimeInstalled(version) && !IsVersionBelowWebView2Minimum(*version);
}

// Returns a pointer into version, so it is only good while that string lives, which here is the
// log call.
const char* OrNone(bool valid, const std::string& version) {
  return valid ? version.c_str() : "none";
}

// The registration checks after a bootstrapper run; true when the runtime counts as installed:
// any registration for a fresh install, the minimum for an upgrade.
struct Verification {
  bool registered = false;
  bool reached = false;
  std::string version;
};

// Checks up to kWebView2RegistrationChecks times and stops at the first success, pausing between
// checks but not after the last one. For a fresh install any registration counts; when a runtime
// was there before, its version must also reach the minimum. The state from the last check is
// returned.
Verification VerifyRegistration(bool runtime_was_present) {
  Verification check;
  for (int n = 1; n <= kWebView2RegistrationChecks; ++n) {
    INSTALLMGR_LOG(L"[WebView2] Registration verification attempt %d/%d.", n,
                   kWebView2RegistrationChecks);
    check.registered = IsWebView2RuntimeInstalled(&check.version);
    const bool upgraded = runtime_was_present && check.registered &&
                          !IsVersionBelowWebView2Minimum(check.version);
    check.reached = check.registered && (!runtime_was_present || upgraded);
    if (check.reached) {
      INSTALLMGR_LOG(L"[WebView2] Runtime verification succeeded on attempt %d, version=%ls, "
                     L"upgraded=%d.",
                     n, WIDE_ARG(check.version), upgraded ? 1 : 0);
      return check;
    }
    if (n < kWebView2RegistrationChecks) {
      INSTALLMGR_LOG(L"[WebView2] Runtime registration or upgrade is not visible yet; waiting "
                     L"%lu ms.",
                     static_cast<unsigned long>(kWebView2RegistrationPause.count()));
      platform::clock().sleep_for(kWebView2RegistrationPause);
    }
  }
  return check;
}

}  // namespace

// Takes exactly four dot-separated decimal parts, each at most UINT32_MAX. "120.0.2210.91" gives
// {120,0,2210,91}. "1.2.3" fails on its count, "1..2.3" fails on an empty part, and "1.2.3.4.5"
// fails when a fifth part closes. Spaces and signs are rejected, and numbers is left untouched on
// failure.
bool ParseDottedVersion(std::string_view text, std::array<uint32_t, 4>* numbers) {
  std::array<uint32_t, 4> parts{};
  size_t count = 0;
  uint64_t value = 0;
  bool digits = false;
  if (text.empty()) return false;
  // The loop runs one past the end so that the last part is closed the same way a dot closes one.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (!digits || count == parts.size()) return false;
      parts[count++] = static_cast<uint32_t>(value);
      value = 0;
      digits = false;
    } else if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      // The check after each digit keeps value inside uint32_t before the cast.
      if (value > UINT32_MAX) return false;
      digits = true;
    } else {
      return false;
    }
  }
  if (count != parts.size()) return false;
  if (numbers) *numbers = parts;
  return true;
}

bool IsVersionBelowWebView2Minimum(std::string_view text) {
  std::array<uint32_t, 4> parts{};
  if (!ParseDottedVersion(text, &parts)) return true;
  // std::array compares part by part, and the first part that differs decides. For example,
  // {120,9,9,9} is below {121,0,0,0}. A version that cannot be parsed counts as below.
  return parts < kWebView2Minimum;
}

// Reads the string value "pv" from the client key under the given root and view. Only a string
// type with more than one element of data is accepted. The found text is written to version even
// when it is invalid, but not when the query or the type check fails.
bool ReadWebView2RuntimeVersion(reg::Root root, reg::View view, std::string* version) {
  using platform::dialogs::debug_output;
  const reg::KeyPath key{root, kWebView2ClientKey};
  debug_output(fmt::format("[WebView2] Checking {}\\{}.", reg::root_short_name(root), key.subkey));
  auto value = reg::query_value(key, "pv", view);
  debug_output(fmt::format("[WebView2] Open/query result={}.", value.code()));
  if (!value) return false;
  debug_output(fmt::format("[WebView2] Value type={}, size={}.",
                           static_cast<uint32_t>(value->type), value->data.size()));
  if (value->type != reg::Type::Sz || value->data.size() <= 1) return false;
  auto text = value->as_string();
  if (!text) return false;
  // The value is read as a C string: it ends at its first terminator.
  const std::string found = Trim(std::string_view(*text).substr(0, text->find('\0')));
  std::array<uint32_t, 4> parts{};
  // An all-zero version parses but is treated as not installed.
  const bool valid = ParseDottedVersion(found, &parts) && parts != std::array<uint32_t, 4>{};
  debug_output(fmt::format("[WebView2] Version {} is {}.", found, valid ? "found" : "invalid"));
  if (version) *version = found;
  return valid;
}

bool IsWebView2RuntimeInstalled(std::string* version) {
  INSTALLMGR_LOG(L"[WebView2] IsWebView2RuntimeInstalled begin.");
  std::string machine, user;
  // HKLM is read in the 32-bit registry view and HKCU in the default view. When both hold a valid
  // version, the HKLM one is chosen.
  const bool in_machine = ReadWebView2RuntimeVersion(reg::Root::LocalMachine, reg::View::Wow32,
                                                     &machine);
  const bool in_user = ReadWebView2RuntimeVersion(reg::Root::CurrentUser, reg::View::Default, &user);
  if (!in_machine && !in_user) {
    if (version) version->clear();
    INSTALLMGR_LOG(L"[WebView2] Runtime was not found in HKCU or HKLM.");
    return false;
  }
  const std::string& selected = in_machine ? machine : user;
  if (version) *version = selected;
  INSTALLMGR_LOG(L"[WebView2] Runtime selected=%ls (%ls), HKLM=%ls, HKCU=%ls, upgradeTarget=%ls.",
                 WIDE_ARG(selected), in_machine ? L"HKLM" : L"HKCU",
                 WIDE_ARG(OrNone(in_machine, machine)), WIDE_ARG(OrNone(in_user, user)),
                 WIDE_ARG(kWebView2MinimumVersion));
  return true;
}

// Reports progress 0 at the start, and 1 once an install or upgrade turns out to be needed. A
// missing runtime gets one bootstrapper attempt; a runtime that is present but too old gets up to
// three, with a recheck before each. *detail holds the last attempt's code, or 0 when a recheck
// finds the minimum reached.
int EnsureWebView2Runtime(uint32_t* detail, const WebView2Progress& progress) {
  INSTALLMGR_LOG(L"[WebView2] EnsureWebView2Runtime begin.");
  SetDetail(detail, 0);
  if (progress) progress(0);
  std::string version;
  const bool present = IsWebView2RuntimeInstalled(&version);
  if (present && !IsVersionBelowWebView2Minimum(version)) {
    INSTALLMGR_LOG(L"[WebView2] No upgrade is needed; Runtime version=%ls.", WIDE_ARG(version));
    return kWebView2Ready;
  }
  INSTALLMGR_LOG(L"[WebView2] %ls, detected=%ls, upgradeTarget=%ls.",
                 present ? L"Required Runtime upgrade" : L"Required Runtime installation",
                 WIDE_ARG(OrNone(present, version)), WIDE_ARG(kWebView2MinimumVersion));
  if (progress) progress(1);

  // The attempt count is 3 for a runtime that is present but too old, and 1 for a runtime that is
  // missing.
  const int attempts = present ? 3 : 1;
  int result = kWebView2NotWritten;
  uint32_t last_detail = 0;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // The recheck catches a runtime that reached the minimum during an earlier attempt, and it
    // counts that as installed.
    if (present && RuntimeReachesMinimum(&version)) {
      SetDetail(detail, 0);
      INSTALLMGR_LOG(L"[WebView2] Runtime reached target before attempt %d, version=%ls.", attempt,
                     WIDE_ARG(version));
      return kWebView2Installed;
    }
    INSTALLMGR_LOG(L"[WebView2] Bootstrapper attempt %d/%d begins.", attempt, attempts);
    result = InstallWebView2RuntimeOnce(present, attempt, &last_detail);
    SetDetail(detail, last_detail);
    // On success, *detail keeps the attempt's bootstrapper exit code.
    if (result == kWebView2Installed) return kWebView2Installed;
    INSTALLMGR_LOG(L"[WebView2] Bootstrapper attempt %d/%d failed: result=%d, detailCode=%lu.",
                   attempt, attempts, result, static_cast<unsigned long>(last_detail));
  }
  if (present && RuntimeReachesMinimum(&version)) {
    SetDetail(detail, 0);
    INSTALLMGR_LOG(L"[WebView2] Runtime reached target after final attempt, version=%ls.",
                   WIDE_ARG(version));
    return kWebView2Installed;
  }
  INSTALLMGR_LOG(L"[WebView2] Runtime prerequisite failed after %d attempt(s): result=%d, "
                 L"detailCode=%lu.",
                 attempts, result, static_cast<unsigned long>(last_detail));
  // An upgrade that fails always ends as "still too old". A fresh install returns the last
  // attempt's own result.
  return present ? kWebView2StillTooOld : result;
}

// Writes the bootstrapper, runs it, verifies the registration and deletes the file again. *detail
// gets the failing step's error code or the bootstrapper's exit code. A zero exit code on a failed
// verification is replaced by a failure code.
int InstallWebView2RuntimeOnce(bool runtime_was_present, int attempt, uint32_t* detail) {
  // A runtime that was there at the start and still is makes a failed attempt "too old".
  auto failed = [&](int otherwise) {
    // The registry is read again at the moment of failure, so a runtime that vanished in the
    // meantime gives the step's own code.
    return runtime_was_present && IsWebView2RuntimeInstalled(nullptr) ? kWebView2StillTooOld
                                                                       : otherwise;
  };
  auto path = ExtractWebView2Bootstrapper(attempt);
  if (!path) {
    INSTALLMGR_LOG(L"[WebView2] Bootstrapper extraction failed, error=%lu.",
                   static_cast<unsigned long>(path.code()));
    SetDetail(detail, path.code());
    // There is nothing to delete here, because extraction already removed its folder when the
    // write failed.
    return failed(kWebView2NotWritten);
  }
  INSTALLMGR_LOG(L"[WebView2] Bootstrapper extraction succeeded: path=%ls.", WIDE_ARG(*path));
  auto exit_code = RunWebView2Bootstrapper(*path);
  if (!exit_code) {
    INSTALLMGR_LOG(L"[WebView2] Bootstrapper launch/wait failed, error=%lu.",
                   static_cast<unsigned long>(exit_code.code()));
    SetDetail(detail, exit_code.code());
    DeleteWebView2Bootstrapper(*path);
    return failed(kWebView2NotStarted);
  }
  SetDetail(detail, *exit_code);
  INSTALLMGR_LOG(L"[WebView2] Bootstrapper finished, exitCode=%lu; starting registration "
                 L"verification.",
                 static_cast<unsigned long>(*exit_code));
  const Verification check = VerifyRegistration(runtime_was_present);
  // The file is deleted once verification ends, whatever its outcome.
  DeleteWebView2Bootstrapper(*path);
  if (!check.registered) {
    INSTALLMGR_LOG(L"[WebView2] Installation failed: Runtime registration was not found after "
                   L"verification, exitCode=%lu.",
                   static_cast<unsigned long>(*exit_code));
    if (*exit_code == 0) SetDetail(detail, kDetailNotFound);
    // This path does not go through failed(), so it returns "not registered" even when a runtime
    // was there before.
    return kWebView2NotRegistered;
  }
  if (check.reached) {
    INSTALLMGR_LOG(L"[WebView2] EnsureWebView2Runtime completed successfully: version=%ls, "
                   L"exitCode=%lu.",
                   WIDE_ARG(check.version), static_cast<unsigned long>(*exit_code));
    return kWebView2Installed;
  }
  INSTALLMGR_LOG(L"[WebView2] Upgrade did not reach %ls (detected=%ls, exitCode=%lu).",
                 WIDE_ARG(kWebView2MinimumVersion), WIDE_ARG(check.version),
                 static_cast<unsigned long>(*exit_code));
  // Registration is present but below the minimum, so the result is "still too old".
  if (*exit_code == 0) SetDetail(detail, kDetailRevisionMismatch);
  return kWebView2StillTooOld;
}

}  // namespace kntsetup::installer
