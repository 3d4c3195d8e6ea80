// machine.json changed by two processes at once: each change is made to the file as it is then,
// so the keys of both stay.
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/child_process.h"

namespace {

namespace process = platform::process;
class MachineSettingsWritersTest : public knt::test::ChildProcessTest {};

TEST_F(MachineSettingsWritersTest, TwoProcessesSettingKeysAtOnceKeepEveryKey) {
  constexpr int kKeys = 40;
  const process::LaunchOptions piped{.std_in = process::Stdio::Pipe,
                                     .std_out = process::Stdio::Pipe};
  process::Child first = start_child("machine-set first " + std::to_string(kKeys), piped);
  process::Child second = start_child("machine-set second " + std::to_string(kKeys), piped);
  ASSERT_TRUE(first.write_stdin("go\n").ok());
  ASSERT_TRUE(second.write_stdin("go\n").ok());
  first.close_stdin();
  second.close_stdin();
  for (process::Child* child : {&first, &second}) {
    std::string out;
    std::string err;
    auto code = child->collect_output(&out, &err, std::chrono::milliseconds(240000));
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(*code, 0u) << out << err;
    EXPECT_EQ(out, "done\n") << err;
  }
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
