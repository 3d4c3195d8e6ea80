#include "library.h"

#include <cstdio>
#include <string>

#include "platform/call_record.h"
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
  if (auto recorded = platform::calls::record(standin, function, arguments, module_path(self));
      !recorded) {
    std::fprintf(stderr, "%.*s: recording %.*s failed: %s\n", static_cast<int>(standin.size()),
                 standin.data(), static_cast<int>(function.size()), function.data(),
                 recorded.error().message.c_str());
  }
}

}  // namespace standins
