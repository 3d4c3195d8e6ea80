// COM apartments per thread, as CoInitializeEx keeps them.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com.h"
#include "platform/hresult.h"

namespace {

namespace com = platform::com;

TEST(ComApartments, AThreadStaysInTheApartmentItJoined) {
  std::thread([] {
    ASSERT_TRUE(com::initialize(com::Apartment::SingleThreaded).ok());
    // Asking for another apartment after joining one fails with kChangedMode, and the thread keeps
    // its first apartment.
    auto changed = com::initialize(com::Apartment::Multithreaded);
    EXPECT_EQ(changed.code(), platform::hresult::kChangedMode);
    EXPECT_EQ(com::current_apartment(), com::Apartment::SingleThreaded);
    EXPECT_TRUE(com::initialize(com::Apartment::SingleThreaded).ok());  // S_FALSE: counted
    // Two successful initialize calls need two uninitialize calls; this first one only lowers the
    // count, so the apartment stays.
    com::uninitialize();
    EXPECT_EQ(com::current_apartment(), com::Apartment::SingleThreaded);
    com::uninitialize();
    EXPECT_EQ(com::current_apartment(), com::Apartment::None);
    {
      // The scoped object joins on construction and leaves at scope end, returning the thread to
      // no apartment.
      com::ScopedApartment mta(com::Apartment::Multithreaded);
      EXPECT_TRUE(mta.status().ok());
      EXPECT_EQ(com::current_apartment(), com::Apartment::Multithreaded);
    }
    EXPECT_EQ(com::current_apartment(), com::Apartment::None);
    com::uninitialize();  // without a matching initialize: nothing happens
    EXPECT_EQ(com::current_apartment(), com::Apartment::None);
  }).join();
}

TEST(ComApartments, EachThreadHasItsOwn) {
  ASSERT_TRUE(com::initialize(com::Apartment::SingleThreaded).ok());
  std::thread([] {
    // The main thread's single-threaded apartment does not stop this thread from joining the
    // multithreaded one.
    com::ScopedApartment mta(com::Apartment::Multithreaded);
    EXPECT_TRUE(mta.status().ok());
  }).join();
  // Balances the initialize above, so the test thread leaves its apartment.
  com::uninitialize();
}

}  // namespace
