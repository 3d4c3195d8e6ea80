/*
 * Keeps one process-wide table of loaded modules and hands out procedure handles for them.
 * Built-in system modules get fixed handles and answer from their export tables. Any other name is
 * placed in the machine's system folder or taken as a full Windows path, mapped to a host file and
 * opened with dlopen. get_proc_address stores each procedure it returns, keyed by module handle,
 * load generation and name. call checks under the table mutex that the procedure's module is still
 * in that same load, then runs the built-in cell entry or calls the symbol through libffi outside
 * the lock.
 */
#include "platform/native_modules.h"

#include <dlfcn.h>
#include <ffi.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "native/native_modules_internal.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "machine/windows_layout.h"

namespace platform::native {

class Procedure {
 public:
  ModuleHandle module = 0;
  uint32_t generation = 0;  // the load of the module the address belongs to
  void* address = nullptr;
  CellEntry entry = nullptr;  // built-in exports; null for a shared object's export
};

namespace {
namespace fs = std::filesystem;

struct BuiltinModule {
  const char* name;  // base name without ".dll", lower case
  std::span<const BuiltinExport> (*exports)();
};

// The handles follow this order, 0x100000 apart: kernel32 is 0x76000000, user32 0x76100000, and
// ntdll 0x76400000.
constexpr BuiltinModule kBuiltinModules[] = {
    {"kernel32", builtin::kernel32_exports}, {"user32", builtin::user32_exports},
    {"shell32", builtin::shell32_exports},   {"shlwapi", builtin::shlwapi_exports},
    {"ntdll", builtin::ntdll_exports},
};

// Handles look like the base addresses Windows gives modules; built-in ones are fixed.
constexpr ModuleHandle kBuiltinBase = 0x76000000;
// Foreign handles start here and step by 0x10000. A module's row is never removed, so its handle
// is never given to another file.
constexpr ModuleHandle kForeignBase = 0x10000000;
constexpr ModuleHandle kHandleStep = 0x00010000;

struct Module {
  ModuleHandle handle = 0;
  std::string key;  // the built-in name, or the shared object's host path
  const BuiltinModule* builtin = nullptr;
  void* library = nullptr;  // dlopen handle while loaded
  // Counts load_library calls on a shared object that are not yet matched by free_library.
  // Built-in modules leave it at 0.
  uint32_t references = 0;
  // Goes up on each dlopen, so procedures taken from an earlier load no longer match and call()
  // refuses them.
  uint32_t generation = 0;
  bool loaded() const { return builtin != nullptr || library != nullptr; }
};

struct Table {
  std::mutex mutex;
  std::vector<std::unique_ptr<Module>> modules;
  // Every procedure handed out, kept for the life of the process so closures never dangle.
  std::map<std::tuple<ModuleHandle, uint32_t, std::string>, std::unique_ptr<Procedure>> procedures;
  ModuleHandle next_foreign = kForeignBase;
};

// Never destroyed: a closure may call through the table while the process exits.
Table& table() {
  // The built-in rows are created once, on first use, under the thread-safe initialisation of a
  // function-local static.
  static Table* instance = [] {
    auto* t = new Table;
    ModuleHandle handle = kBuiltinBase;
    for (const BuiltinModule& builtin : kBuiltinModules) {
      auto module = std::make_unique<Module>();
      module->handle = handle;
      module->key = builtin.name;
      module->builtin = &builtin;
      t->modules.push_back(std::move(module));
      handle += kHandleStep * 16;
    }
    return t;
  }();
  return *instance;
}

Module* find_handle(Table& t, ModuleHandle handle) {
  for (auto& module : t.modules) {
    if (module->handle == handle) return module.get();
  }
  return nullptr;
}

// Any separator or colon means the caller gave a path rather than a bare name, so "C:x.dll" counts
// as one.
bool has_folder(std::string_view name) {
  return name.find_first_of("\\/") != std::string_view::npos || name.find(':') != std::string_view::npos;
}

// "C:\x\KERNEL32.DLL" -> "kernel32".
std::string builtin_key(std::string_view name) {
  // The folder is ignored, and ".dll" is cut only when something comes before it. So "USER32",
  // "user32.dll" and "D:\y\User32.DLL" all give "user32".
  std::string base = path::ascii_lower(path::file_name(name));
  if (base.size() > 4 && base.ends_with(".dll")) base.resize(base.size() - 4);
  return base;
}

// The host file of a module that is not built in.
Result<fs::path> foreign_file(std::string_view name) {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  std::string windows_path(name);
  // A bare name gets ".dll" when it has no extension, so "foo" becomes "foo.dll" in SysWOW64 for a
  // WOW64 process and in system32 otherwise.
  if (!has_folder(name)) {
    const auto& settings = (*machine)->settings();
    auto folders = layout::windows_folders(settings);
    std::string file(name);
    if (path::extension(file).empty()) file += ".dll";
    windows_path = path::join(layout::is_wow64(settings) ? folders.system_x86 : folders.system, file);
  } else if (!path::is_absolute(name)) {
    return make_error(win32::kModNotFound, fmt::format("LoadLibrary {}: not a full path", name));
  }
  auto host = to_host(**machine, windows_path);
  std::error_code ec;
  if (!host || !fs::is_regular_file(*host, ec)) {
    return make_error(win32::kModNotFound, fmt::format("LoadLibrary {}", name));
  }
  // The canonical host path becomes the module key, so two spellings of one file share a row and a
  // reference count.
  return fs::weakly_canonical(*host, ec);
}

Result<ModuleHandle> load_foreign(Table& t, const fs::path& file) {
  Module* module = nullptr;
  for (auto& candidate : t.modules) {
    if (!candidate->builtin && candidate->key == file.string()) module = candidate.get();
  }
  // The file is already open: only the count rises, and the caller gets the same handle.
  if (module && module->library) {
    ++module->references;
    return module->handle;
  }
  // RTLD_NOW makes unresolved symbols fail here rather than at the first call; RTLD_LOCAL keeps
  // the object's symbols out of global lookup.
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    return make_error(win32::kBadExeFormat, fmt::format("LoadLibrary {}: {}", file.string(), ::dlerror()));
  }
  // A row left by an earlier unload is reused, so a reloaded file keeps its handle while the
  // generation bump below tells the loads apart.
  if (!module) {
    auto created = std::make_unique<Module>();
    created->handle = t.next_foreign;
    created->key = file.string();
    t.next_foreign += kHandleStep;
    module = created.get();
    t.modules.push_back(std::move(created));
  }
  module->library = library;
  module->references = 1;
  ++module->generation;
  return module->handle;
}

const Procedure* intern(Table& t, const Module& module, std::string_view name, void* address,
                        CellEntry entry) {
  auto key = std::make_tuple(module.handle, module.generation, std::string(name));
  auto& slot = t.procedures[key];
  // Only the first lookup creates the Procedure; later lookups in the same load return the same
  // pointer.
  if (!slot) slot.reset(new Procedure{module.handle, module.generation, address, entry});
  return slot.get();
}

Cell call_foreign(void* address, std::span<const Cell> cells) {
  // Every cell is passed as a uint32 under the default ABI, and the result is read as a uint32.
  std::vector<ffi_type*> types(cells.size(), &ffi_type_uint32);
  // libffi takes a pointer to each argument value, so the cells are copied into a vector that
  // stays alive through ffi_call.
  std::vector<Cell> values(cells.begin(), cells.end());
  std::vector<void*> pointers(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) pointers[i] = &values[i];
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types.size()), &ffi_type_uint32,
                   types.data()) != FFI_OK) {
    win32::set_last_error(win32::kInvalidParameter);
    return 0;
  }
  ffi_arg result = 0;
  ffi_call(&cif, reinterpret_cast<void (*)()>(address), &result, pointers.data());
  return static_cast<Cell>(result);
}

}  // namespace

Result<ModuleHandle> load_library(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // Built-in modules match on file name alone, so "C:\any\kernel32.dll" gets the built-in handle
  // without touching the file system.
  const std::string key = builtin_key(name);
  for (auto& module : t.modules) {
    if (module->builtin && module->key == key) return module->handle;
  }
  auto file = foreign_file(name);
  if (!file) return file.error();
  return load_foreign(t, *file);
}

Status free_library(ModuleHandle handle) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Module* module = find_handle(t, handle);
  if (!module || !module->loaded()) {
    return make_error(win32::kInvalidHandle, fmt::format("FreeLibrary {:#x}", handle));
  }
  // Freeing a built-in module succeeds but changes nothing.
  if (module->builtin) return {};  // system modules stay loaded for the life of the process
  // When the last reference goes, the row stays with library null. loaded() then turns false, and
  // call() refuses the procedures from that load.
  if (--module->references == 0) {
    ::dlclose(module->library);
    module->library = nullptr;
  }
  return {};
}

Result<const Procedure*> get_proc_address(ModuleHandle handle, std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Module* module = find_handle(t, handle);
  if (!module || !module->loaded()) {
    return make_error(win32::kInvalidHandle, fmt::format("GetProcAddress {:#x}", handle));
  }
  if (module->builtin) {
    for (const BuiltinExport& e : module->builtin->exports()) {
      // The export name must match exactly, case included.
      if (name == e.name) return intern(t, *module, name, e.address, e.entry);
    }
  } else {
    const std::string symbol(name);
    if (void* address = ::dlsym(module->library, symbol.c_str())) {
      return intern(t, *module, name, address, nullptr);
    }
  }
  return make_error(win32::kProcNotFound, fmt::format("GetProcAddress {}", name));
}

void* procedure_address(const Procedure* procedure) { return procedure ? procedure->address : nullptr; }

std::optional<std::string> loaded_module_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto machine = Machine::current();
  if (!machine) return std::nullopt;
  // The wanted name is lower-cased and gets ".dll" when it has no extension. A built-in module
  // reports its file in the system folder that load_library uses.
  std::string wanted = path::ascii_lower(path::file_name(name));
  if (path::extension(wanted).empty()) wanted += ".dll";
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& module : t.modules) {
    if (!module->loaded()) continue;
    if (module->builtin) {
      if (wanted != std::string(module->builtin->name) + ".dll") continue;
      const auto& settings = (*machine)->settings();
      const auto folders = layout::windows_folders(settings);
      return path::join(layout::is_wow64(settings) ? folders.system_x86 : folders.system, wanted);
    }
    const fs::path host(module->key);
    // Shared objects match on file name ignoring case; when the caller gave a full path, the whole
    // Windows path must also match.
    if (!path::equal_names(host.filename().string(), wanted)) continue;
    auto windows = to_windows(**machine, host);
    // A full path names one file: the module must be that file.
    if (windows && (!has_folder(name) || path::equal_names(*windows, name))) return *windows;
  }
  return std::nullopt;
}

// The lock is held only for the validity check, so the callee runs without the table mutex. The
// result carries the last error read right after the call.
CallResult call(const Procedure* procedure, std::span<const Cell> cells, bool /*caller_cleans*/) {
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    Module* module = procedure ? find_handle(t, procedure->module) : nullptr;
    if (!module || !module->loaded() || module->generation != procedure->generation) {
      win32::set_last_error(win32::kInvalidHandle);
      return {0, win32::kInvalidHandle};
    }
  }
  Cell value = procedure->entry ? procedure->entry(cells) : call_foreign(procedure->address, cells);
  return {value, win32::last_error()};
}

}  // namespace platform::native

namespace platform::native::builtin {

// A null pointer gives "". Otherwise the text runs to its first NUL and is converted from UTF-16
// to UTF-8.
std::string wide_text(const char16_t* text) {
  if (!text) return {};
  return text::utf16_to_utf8(std::u16string_view(text));
}

}  // namespace platform::native::builtin
