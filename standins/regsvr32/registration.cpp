/*
 * Parses regsvr32's words and then handles each DLL in turn. It loads the DLL, calls
 * DllRegisterServer (or DllUnregisterServer with /u), reports the outcome through tell, and
 * records the request in the machine. Every DLL is attempted even after a failure.
 */
#include "registration.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "platform/dialogs.h"
#include "platform/dll_registrations.h"
#include "platform/errors.h"
#include "platform/native_modules.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace regsvr32 {

namespace {

constexpr const char* kCaption = "RegSvr32";

struct Options {
  bool unregister = false;
  bool silent = false;
  std::vector<std::string> dlls;
};

struct Result {
  int code = kSuccess;
  std::string message;
  std::string resolved;  // the DLL's Windows path, as far as it could be found
};

// Shows the message as regsvr32 does (a box unless /s); failures also go to standard error,
// where a test or a log can see them.
void tell(const Options& options, int code, const std::string& message) {
  // Failures reach standard error even under /s; successes show only in the box.
  if (code != kSuccess) std::fprintf(stderr, "regsvr32: %s\n", message.c_str());
  if (options.silent) return;
  const uint32_t icon = code == kSuccess ? platform::dialogs::kMbIconInformation
                                         : platform::dialogs::kMbIconError;
  (void)platform::dialogs::message_box(message, kCaption, platform::dialogs::kMbOk | icon);
}

// A switch starts with '/' or '-' and is compared without case, so "/U" and "-u" are the same,
// while "/us" is rejected. Empty words are skipped. With no DLL, the options are still returned
// but *problem is set, and run treats that as an argument failure.
std::optional<Options> parse(const std::vector<std::string>& words, std::string* problem) {
  Options options;
  for (const std::string& word : words) {
    if (!word.empty() && (word[0] == '/' || word[0] == '-')) {
      const std::string flag = platform::path::ascii_lower(word.substr(1));
      if (flag == "u") {
        options.unregister = true;
      } else if (flag == "s") {
        options.silent = true;
      } else {
        *problem = fmt::format("Unrecognized flag: {}", word);
        return std::nullopt;
      }
    } else if (!word.empty()) {
      options.dlls.push_back(word);
    }
  }
  if (options.dlls.empty()) *problem = "To register a module, you must provide a binary name.";
  return options;
}

Result load_and_call(const std::string& dll, const char* entry) {
  Result result;
  // When the DLL cannot be resolved, the word as given is kept for the record.
  auto path = platform::process::resolve_program({.application = dll});
  result.resolved = path ? *path : dll;
  // A resolution error is carried into the module result, so one message path covers both an
  // unresolved and an unloadable DLL.
  auto module = path ? platform::native::load_library(*path) : platform::Result<uint32_t>(path.error());
  if (!module) {
    result.code = kFailLoad;
    result.message = fmt::format(
        "The module \"{}\" failed to load.\n\nMake sure the binary is stored at the specified path "
        "or debug it to check for problems with the binary or dependent .DLL files.\n\n{}",
        dll, platform::win32::message(module.code()));
    return result;
  }
  auto procedure = platform::native::get_proc_address(*module, entry);
  if (!procedure) {
    result.code = kFailEntry;
    result.message = fmt::format(
        "The module \"{}\" was loaded but the entry-point {} was not found.\n\nMake sure that "
        "\"{}\" is a valid DLL or OCX file and then try again.",
        dll, entry, dll);
  } else {
    // The return cell is read as a signed HRESULT, so any value with the high bit set, such as
    // 0x80000001, is negative and gives kFailRegistration.
    const auto hresult = static_cast<int32_t>(platform::native::call(*procedure, {}, false).value);
    result.code = hresult < 0 ? kFailRegistration : kSuccess;
    result.message = hresult < 0 ? fmt::format("The module \"{}\" was loaded but the call to {} "
                                               "failed with error code 0x{:08x}.",
                                               dll, entry, static_cast<uint32_t>(hresult))
                                 : fmt::format("{} in {} succeeded.", entry, dll);
  }
  (void)platform::native::free_library(*module);
  return result;
}

}  // namespace

int run(const std::vector<std::string>& words) {
  std::string problem;
  auto options = parse(words, &problem);
  if (!options || !problem.empty()) {
    // When parsing stopped at an unknown switch, default Options are used, so "/s /x a.dll" still
    // shows a box although /s came first.
    tell(options.value_or(Options{}), kFailArgs, problem);
    return kFailArgs;
  }
  const char* entry = options->unregister ? "DllUnregisterServer" : "DllRegisterServer";
  int exit_code = kSuccess;
  // Each failing DLL overwrites exit_code, so the last failure wins; for example, a failed load
  // (3) followed by a missing entry (4) exits with 4.
  for (const std::string& dll : options->dlls) {
    const Result result = load_and_call(dll, entry);
    tell(*options, result.code, result.message);
    platform::dll_registrations::Registration record;
    record.dll_path = result.resolved;
    record.unregister = options->unregister;
    record.result = static_cast<uint32_t>(result.code);
    record.detail = result.message;
    // Failing to record the request is only reported; it does not change the exit code.
    if (auto stored = platform::dll_registrations::record(record); !stored) {
      std::fprintf(stderr, "regsvr32: cannot record the request: %s\n", stored.error().message.c_str());
    }
    if (result.code != kSuccess) exit_code = result.code;
  }
  return exit_code;
}

}  // namespace regsvr32
