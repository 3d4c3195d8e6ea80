#include "platform/com.h"

#include "platform/hresult.h"

namespace platform::com {
namespace {

// Each thread's apartment and how many successful initialize calls it has not yet undone.
thread_local Apartment t_apartment = Apartment::None;
thread_local uint32_t t_count = 0;

}  // namespace

Status initialize(Apartment apartment) {
  if (apartment == Apartment::None) {
    return hresult::make_error(hresult::kInvalidArg, "CoInitializeEx");
  }
  if (t_count > 0 && t_apartment != apartment) {
    return hresult::make_error(hresult::kChangedMode, "CoInitializeEx");
  }
  t_apartment = apartment;
  ++t_count;
  return {};
}

void uninitialize() {
  if (t_count == 0) return;
  if (--t_count == 0) t_apartment = Apartment::None;
}

Apartment current_apartment() { return t_apartment; }

}  // namespace platform::com
