// machine.json changed by two processes at once: each change is made to the file as it is then,
// so the keys of both stay.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace {

class MachineSettingsWritersTest : public knt::test::ChildProcessTest {};

TEST_F(MachineSettingsWritersTest, TwoProcessesSettingKeysAtOnceKeepEveryKey) {
  constexpr int kKeys = 40;
  run_together({"machine-set first " + std::to_string(kKeys),
                "machine-set second " + std::to_string(kKeys)});
  std::ifstream in(machine_.root() / "machine.json");
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(doc.is_object());
  for (const char* prefix : {"first", "second"}) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = prefix + std::to_string(i);
      EXPECT_EQ(doc.value(key, -1), i) << key;
    }
  }
}

}  // namespace
