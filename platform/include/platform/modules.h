// Shared objects of our own that a program carries and opens only when it needs them (the install
// window's kit, so that a run without the window maps none of its libraries). An opened module
// stays loaded for the life of the process.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace platform::modules {

// An opened module: its exported C functions by name.
class Module {
 public:
  // The export's address; error 127 (ERROR_PROC_NOT_FOUND) when the module has none by that name.
  Result<void*> symbol(std::string_view name) const;

 private:
  friend Result<Module> open_from_bytes(std::string_view name, std::span<const uint8_t> bytes);
  explicit Module(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Opens the shared object held in `bytes` (a program resource) from an anonymous in-memory file
// called `name`, binding every symbol at once; nothing is written to disk. Error 126
// (ERROR_MOD_NOT_FOUND) with the loader's reason when it cannot be loaded.
Result<Module> open_from_bytes(std::string_view name, std::span<const uint8_t> bytes);

}  // namespace platform::modules
