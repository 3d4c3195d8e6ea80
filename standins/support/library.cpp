#include "library.h"

#include <cstdio>
#include <string>

#include "platform/call_record.h"
#include "platform/machine.h"
#include "platform/native_modules.h"
#include "platform/text.h"
#include "standin.h"

namespace standins {

using platform::native::cell_pointer;

nlohmann::json narrow_text(Cell cell) {
  if (cell == 0) return nullptr;
  return std::string(cell_pointer<const char>(cell));
}

nlohmann::json wide_text(Cell cell) {
  if (cell == 0) return nullptr;
  return platform::text::utf16_to_utf8(std::u16string_view(cell_pointer<const char16_t>(cell)));
}

nlohmann::json bytes(Cell cell, uint32_t count) {
  if (cell == 0) return nullptr;
  return std::string(cell_pointer<const char>(cell), count);
}

void record_call(std::string_view standin, std::string_view function,
                 const nlohmann::json& arguments, const void* self) {
  // A library's platform code is its own copy (its exports map keeps it apart from the program's),
  // so the program's open connection is not ours: without this scope every call would open
  // machine.db and read its schema again. The scope ends with the thread.
  thread_local const platform::KeepMachineDatabaseOpen keep_database_open;
  if (auto recorded = platform::calls::record(standin, function, arguments, module_path(self));
      !recorded) {
    std::fprintf(stderr, "%.*s: recording %.*s failed: %s\n", static_cast<int>(standin.size()),
                 standin.data(), static_cast<int>(function.size()), function.data(),
                 recorded.error().message.c_str());
  }
}

}  // namespace standins
