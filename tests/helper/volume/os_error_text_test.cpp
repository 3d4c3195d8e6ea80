// The OS error as a log text: its code is written once, whether or not the platform's text was
// worded with a context.
#include "volume/volume.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace lumivane_lib::volume {
namespace {

TEST(OsErrorText, TheCodeAppearsOnce) {
  EXPECT_EQ(os_error_text(platform::make_error(5, "opening C:\\x")),
            "opening C:\\x: Access is denied. (os error 5)");
  EXPECT_EQ(os_error_text(platform::make_error(5, "")), "Access is denied. (os error 5)");
  EXPECT_EQ(os_error_text(platform::Error{2, "gone (2) twice (2)"}), "gone (2) twice (os error 2)");
}

}  // namespace
}  // namespace lumivane_lib::volume
