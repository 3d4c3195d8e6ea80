// Errors as values at module borders: a Win32 error number plus context text.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/expected.h"

namespace platform {

// A failure: a Win32 error number (2 file not found, 5 access denied, ...) and a sentence that
// says what was being done.
struct Error {
  uint32_t code = 0;
  std::string message;
};

// Either a value or an Error: Expected<T, Error>, which holds and hands out both, plus what the
// Win32-style callers lean on: an Error converts without unexpected(), and code() is the error
// number or 0. A failed call leaves the caller's out-values untouched.
template <class T>
class [[nodiscard]] Result : public Expected<T, Error> {
  using Base = Expected<T, Error>;

 public:
  using Base::Base;
  Result() requires std::is_void_v<T> = default;
  Result(Base result) : Base(std::move(result)) {}
  Result(Error error) : Base(unexpected(std::move(error))) {}

  uint32_t code() const { return this->ok() ? 0 : this->error().code; }
};

using Status = Result<void>;

}  // namespace platform
