// kernel32's exports the scripts call through native calls.
#include <array>

#include "native/native_modules_internal.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process_id.h"

namespace platform::native {
namespace {

// The thread's file-system redirection switch (a 32-bit program's System32 is SysWOW64 unless
// the thread turned redirection off).
thread_local bool t_redirection_disabled = false;
// The value Wow64DisableWow64FsRedirection hands out: the state to restore.
constexpr uint32_t kRedirectionWasOn = 1;
// Both tokens are non-zero, so revert refuses 0 or any other value with kInvalidParameter and
// leaves the state as it was.
constexpr uint32_t kRedirectionWasOff = 2;

void knt_Sleep(uint32_t ms) { sleep_ms(ms); }

uint32_t knt_GetCurrentProcessId() { return current_process_id(); }

uint32_t knt_GetLastError() { return win32::last_error(); }

void knt_SetLastError(uint32_t code) { win32::set_last_error(code); }

uint32_t knt_GetTickCount() { return tick_count(); }

// BOOL Wow64DisableWow64FsRedirection(PVOID* old_value)
int32_t knt_Wow64DisableWow64FsRedirection(uint32_t* old_value) {
  // A null slot fails before anything changes: the last error is set and redirection keeps its
  // current state.
  if (!old_value) {
    win32::set_last_error(win32::kInvalidParameter);
    return 0;
  }
  *old_value = t_redirection_disabled ? kRedirectionWasOff : kRedirectionWasOn;
  // Calls can nest: the first disable hands out 1 and the second hands out 2. Reverting with 2 and
  // then 1 leaves redirection off and then turns it back on.
  t_redirection_disabled = true;
  return 1;
}

// BOOL Wow64RevertWow64FsRedirection(PVOID old_value)
int32_t knt_Wow64RevertWow64FsRedirection(uint32_t old_value) {
  if (old_value != kRedirectionWasOn && old_value != kRedirectionWasOff) {
    win32::set_last_error(win32::kInvalidParameter);
    return 0;
  }
  // The token alone decides the new state, not how many disables came before it.
  t_redirection_disabled = old_value == kRedirectionWasOff;
  return 1;
}

using builtin::arg;

// Each entry unpacks a cell span into the typed function. Missing cells read as 0, so Sleep called
// with no argument sleeps 0 ms.
Cell sleep_entry(std::span<const Cell> c) {
  knt_Sleep(arg(c, 0));
  return 0;
}
Cell get_current_process_id_entry(std::span<const Cell>) { return knt_GetCurrentProcessId(); }
Cell get_last_error_entry(std::span<const Cell>) { return knt_GetLastError(); }
Cell set_last_error_entry(std::span<const Cell> c) {
  knt_SetLastError(arg(c, 0));
  return 0;
}
Cell get_tick_count_entry(std::span<const Cell>) { return knt_GetTickCount(); }
Cell disable_redirection_entry(std::span<const Cell> c) {
  // The cell holds the caller's address of the slot that receives the token, and the BOOL result
  // widens to a Cell.
  return static_cast<Cell>(knt_Wow64DisableWow64FsRedirection(cell_pointer<uint32_t>(arg(c, 0))));
}
Cell revert_redirection_entry(std::span<const Cell> c) {
  return static_cast<Cell>(knt_Wow64RevertWow64FsRedirection(arg(c, 0)));
}

// Each row gives the export's name, the typed function's address (what procedure_address returns)
// and the cell entry that call() runs.
const std::array kExports = {
    BuiltinExport{"Sleep", reinterpret_cast<void*>(&knt_Sleep), sleep_entry},
    BuiltinExport{"GetCurrentProcessId", reinterpret_cast<void*>(&knt_GetCurrentProcessId),
                  get_current_process_id_entry},
    BuiltinExport{"GetLastError", reinterpret_cast<void*>(&knt_GetLastError), get_last_error_entry},
    BuiltinExport{"SetLastError", reinterpret_cast<void*>(&knt_SetLastError), set_last_error_entry},
    BuiltinExport{"GetTickCount", reinterpret_cast<void*>(&knt_GetTickCount), get_tick_count_entry},
    BuiltinExport{"Wow64DisableWow64FsRedirection",
                  reinterpret_cast<void*>(&knt_Wow64DisableWow64FsRedirection),
                  disable_redirection_entry},
    BuiltinExport{"Wow64RevertWow64FsRedirection",
                  reinterpret_cast<void*>(&knt_Wow64RevertWow64FsRedirection),
                  revert_redirection_entry},
};

}  // namespace

// The flag is thread_local, so this reports only the calling thread's switch.
bool wow64_redirection_disabled() { return t_redirection_disabled; }

}  // namespace platform::native

namespace platform::native::builtin {

std::span<const BuiltinExport> kernel32_exports() { return kExports; }

}  // namespace platform::native::builtin
