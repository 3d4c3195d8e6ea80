// Modules and their exports as LoadLibraryW, GetProcAddress and FreeLibrary give them to a 32-bit
// program, and calls through 32-bit argument cells.
//
// The system modules the scripts use (kernel32, user32, shell32, shlwapi, ntdll) are built in:
// they are found by base name without case ("Kernel32", "KERNEL32.DLL", or any path ending in
// such a name). Every other module is a real shared object of the machine, named by a Windows
// path (a bare name is looked up in the machine's system folder), loaded with dlopen and called
// through libffi. Each argument is one 32-bit cell, and a pointer argument is an address below
// 2 GiB (see low_memory.h); the result is the 32-bit result register.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::native {

using Cell = uint32_t;
// HMODULE as a 32-bit program holds it; 0 is no module.
using ModuleHandle = uint32_t;

// The entry through which a built-in export is called with cells.
using CellEntry = Cell (*)(std::span<const Cell> cells);

// One export of a built-in module: its name, its own typed function (what GetProcAddress
// returns to C++ callers, who cast it to the export's signature) and its cell entry.
struct BuiltinExport {
  const char* name;
  void* address;
  CellEntry entry;
};

// An export found by get_proc_address. It stays valid for the life of the process; once its
// module is freed, calls through it fail instead of jumping into unmapped code.
class Procedure;

// LoadLibraryW. Errors: 126 (ERROR_MOD_NOT_FOUND) when there is no such module, 193 when the
// file is not a loadable shared object. Loading a module again returns the same handle and
// counts one more reference.
Result<ModuleHandle> load_library(std::string_view name);
// FreeLibrary: drops one reference; the module is unloaded with its last one. Error 6 for a
// handle that names no loaded module.
Status free_library(ModuleHandle module);
// GetProcAddress by name: 127 (ERROR_PROC_NOT_FOUND) for a missing export, 6 for a handle that
// names no loaded module.
Result<const Procedure*> get_proc_address(ModuleHandle module, std::string_view name);

// The export's own address, for C++ callers that cast it to its signature.
void* procedure_address(const Procedure* procedure);

struct CallResult {
  Cell value = 0;
  uint32_t last_error = 0;  // GetLastError read right after the call
};

// Calls the export with the cells, argument 1 first. `caller_cleans` names the cdecl convention;
// this platform has one calling convention, so it changes nothing here. A procedure whose module
// has been freed is not called: the result is 0 with last error 6.
CallResult call(const Procedure* procedure, std::span<const Cell> cells, bool caller_cleans);

// The cell as a pointer of this process (cells hold addresses below 2 GiB).
template <class T>
T* cell_pointer(Cell cell) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(cell));
}

// Wow64DisableWow64FsRedirection state of the calling thread, for the file facilities.
bool wow64_redirection_disabled();

// GetModuleHandleW followed by GetModuleFileNameW: the Windows path of the loaded module named
// `name` (its file name without case, ".dll" assumed when it has no extension, or its full
// path), or nullopt when no such module is loaded. The built-in modules are in the system folder
// of the process's view (SysWOW64 for a 32-bit process on a 64-bit machine).
std::optional<std::string> loaded_module_path(std::string_view name);

}  // namespace platform::native
