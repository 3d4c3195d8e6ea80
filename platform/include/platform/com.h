// COM apartments per thread (CoInitializeEx / CoUninitialize). A thread joins the single-threaded
// or the multithreaded apartment; asking for the other one while it is initialised fails with
// RPC_E_CHANGED_MODE (0x80010106), as on Windows. Every successful initialize, including the
// repeated one that Windows answers with S_FALSE, needs its uninitialize.
#pragma once

#include <cstdint>

#include "platform/result.h"

namespace platform::com {

enum class Apartment { None, SingleThreaded, Multithreaded };

// CoInitializeEx with COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED. Error code: the HRESULT.
Status initialize(Apartment apartment);
// CoUninitialize: undoes one successful initialize of this thread; without one it does nothing.
void uninitialize();
// The calling thread's apartment (None when COM is not initialised on it).
Apartment current_apartment();

// Initialises COM on this thread for the life of the object and uninitialises it when the call
// succeeded.
class ScopedApartment {
 public:
  explicit ScopedApartment(Apartment apartment) : status_(initialize(apartment)) {}
  ~ScopedApartment() {
    if (status_.ok()) uninitialize();
  }
  ScopedApartment(const ScopedApartment&) = delete;
  ScopedApartment& operator=(const ScopedApartment&) = delete;
  const Status& status() const { return status_; }

 private:
  Status status_;
};

}  // namespace platform::com
