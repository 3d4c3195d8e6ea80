// check_write_access: what opening a key for writing asks, without writing anything.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "support/scratch_machine.h"

namespace {
namespace reg = platform::registry;
using knt::test::ScratchMachine;

// The machine starts unelevated, so only the two LocalMachine rows are denied, and an empty
// LocalMachine subkey is denied too. A doubled backslash makes the name invalid, which is reported
// instead of a denial.
TEST(RegistryWriteAccess, HklmNeedsElevationAndOtherRootsDoNot) {
  ScratchMachine machine({{"elevated", false}});
  struct Case {
    reg::KeyPath key;
    uint32_t expected;
  };
  const Case cases[] = {
      {{.root = reg::Root::LocalMachine, .subkey = "SOFTWARE\\Corvanta"}, platform::win32::kAccessDenied},
      {{.root = reg::Root::LocalMachine, .subkey = ""}, platform::win32::kAccessDenied},
      {{.root = reg::Root::CurrentUser, .subkey = "Software\\Corvanta"}, 0},
      {{.root = reg::Root::ClassesRoot, .subkey = "Corvanta.File"}, 0},
      {{.root = reg::Root::CurrentUser, .subkey = "Bad\\\\Name"}, platform::win32::kInvalidParameter},
  };
  for (const Case& c : cases) {
    // Every row is checked through the 32-bit view, and the subkey is streamed so a failing row
    // can be named.
    EXPECT_EQ(reg::check_write_access(c.key, reg::View::Wow32).code(), c.expected) << c.key.subkey;
  }
  // The check writes nothing, not even the key.
  EXPECT_FALSE(*reg::key_exists({.root = reg::Root::CurrentUser, .subkey = "Software\\Corvanta"}));
  // Once elevated, a LocalMachine key passes, here through the default view.
  machine.set("elevated", true);
  EXPECT_TRUE(reg::check_write_access({.root = reg::Root::LocalMachine, .subkey = "SOFTWARE"}).ok());
}

}  // namespace
