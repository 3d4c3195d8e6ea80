/*
 * Turns HRESULT numbers into message text and Error objects, and reads them from text. message
 * looks in its own table first. For a number of the form 0x8007xxxx it then uses the Win32 message
 * of the low 16 bits. Otherwise it falls back to a generic text in hex. make_error builds on
 * message, and parse reads decimal or hex text.
 */
#include "platform/hresult.h"

#include <charconv>

#include <fmt/format.h>

#include "platform/errors.h"

namespace platform::hresult {
namespace {

// One HRESULT and its fixed message text; the table is searched front to back, the first match
// winning.
struct Row {
  uint32_t hr;
  const char* text;
};

// HRESULTs of their own, and the deployment errors of the Win32 facility that the general Win32
// table does not carry.
constexpr Row kMessages[] = {
    {kOk, "The operation completed successfully."},
    {kFalse, "Success (S_FALSE)."},
    {kNotImplemented, "Not implemented"},
    {kPointer, "Invalid pointer"},
    {kAbort, "Operation aborted"},
    {kFail, "Unspecified error"},
    {kUnexpected, "Catastrophic failure"},
    {kIllegalMethodCall, "A method was called at an unexpected time."},
    {kIllegalDelegateAssignment, "A delegate was assigned when not allowed."},
    {kClassNotRegistered, "Class not registered"},
    {kNotInitialized, "CoInitialize has not been called."},
    {kChangedMode, "Cannot change thread mode after it is set."},
    {from_win32(15600), "Package could not be opened."},
    {from_win32(15601), "Package could not be found."},
    {from_win32(15602), "Package data is invalid."},
    {from_win32(15603), "Package failed updates, dependency or conflict validation."},
    {from_win32(15604), "There is not enough disk space on your computer."},
    {from_win32(15605), "There was a problem downloading your product."},
    {from_win32(15606), "Package could not be registered."},
    {from_win32(15608), "The deployment operation was canceled."},
    {from_win32(15609), "Install failed. Please contact your software vendor."},
    {from_win32(15611), "The package is already installed."},
    {from_win32(15613), "A Prerequisite for an install could not be satisfied."},
    {from_win32(15615),
     "To install this application you need either a Windows developer license or a "
     "sideloading-enabled system."},
    {from_win32(15616), "The application cannot be started because it is currently updating."},
    {from_win32(15617), "The package deployment operation is blocked by policy."},
    {from_win32(15618),
     "The package could not be installed because resources it modifies are currently in use."},
    {from_win32(15622),
     "The package could not be installed because a higher version of this package is already "
     "installed."},
    {from_win32(15632),
     "The package could not be installed because it does not support the computer's processor "
     "architecture."},
};

}  // namespace

std::string message(uint32_t hr) {
  for (const Row& row : kMessages) {
    if (row.hr == hr) return row.text;
  }
  // This runs only after the table, so a Win32-facility number listed there keeps its own text;
  // e.g. 0x80070005 is looked up as win32::message(5).
  if ((hr & 0xFFFF0000u) == 0x80070000u) return win32::message(hr & 0xFFFFu);
  // Eight uppercase hex digits: 0x00ABCDEF, when not in the table, gives "Unknown error
  // 0x00ABCDEF".
  return fmt::format("Unknown error 0x{:08X}", hr);
}

Error make_error(uint32_t hr, std::string_view context) {
  std::string text = message(hr);
  if (context.empty()) return Error{hr, std::move(text)};
  // Unlike the Win32 make_error, this appends the code as eight uppercase hex digits rather than
  // in decimal.
  return Error{hr, fmt::format("{}: {} (0x{:08X})", context, text, hr)};
}

// Accepts decimal or 0x/0X hex. An empty number, trailing text or a value past 32 bits returns
// false and leaves *hr untouched. The number read is passed through from_win32 before it is
// stored.
bool parse(std::string_view text, uint32_t* hr) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  *hr = from_win32(value);
  return true;
}

}  // namespace platform::hresult
