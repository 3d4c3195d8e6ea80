// Errors as values at module borders: a Win32 error number plus context text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// A failure: a Win32 error number (2 file not found, 5 access denied, ...) and a sentence that
// says what was being done.
struct Error {
  uint32_t code = 0;
  std::string message;
};

// Either a value or an Error. A failed call leaves the caller's out-values untouched.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

  const Error& error() const { return std::get<1>(state_); }
  uint32_t code() const { return ok() ? 0 : error().code; }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  uint32_t code() const { return failed_ ? error_.code : 0; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace platform
