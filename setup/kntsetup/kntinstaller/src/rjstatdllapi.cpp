/*
 * Looks up a loaded statistics library's exports by name into a table that shares
 * kStatExportNames' order, calls an export by its enum with a list of cells, and frees the
 * library. Call returns nothing for an export that was not found, so an absent entry point is
 * skipped rather than called.
 */
#include "rjstatdllapi.h"

#include <span>

namespace kntsetup::installer {

void RJStatDllApi::Bind(platform::native::ModuleHandle module) {
  module_ = module;
  for (size_t i = 0; i < kStatExportNames.size(); ++i) {
    auto found = platform::native::get_proc_address(module, kStatExportNames[i]);
    // An absent export leaves a null slot instead of failing the whole bind.
    procedures_[i] = found ? *found : nullptr;
  }
}

void RJStatDllApi::Unload() {
  // Unload can be repeated: the handle is zeroed and every slot is cleared, so later calls return
  // nothing.
  if (module_ != 0) (void)platform::native::free_library(module_);
  module_ = 0;
  procedures_.fill(nullptr);
}

std::optional<platform::native::Cell> RJStatDllApi::Call(
    StatExport which, std::initializer_list<platform::native::Cell> cells) const {
  const platform::native::Procedure* export_procedure = procedure(which);
  if (!export_procedure) return std::nullopt;
  // Every export uses the standard calling convention (the callee cleans the stack).
  return platform::native::call(export_procedure, std::span(cells.begin(), cells.size()), false)
      .value;
}

}  // namespace kntsetup::installer
