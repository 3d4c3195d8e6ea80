// VirtualMachinePlatform through the PowerShell stand-in: the states, an unreadable enable answer
// recovered by a second check, a check that cannot run, and a long answer read while it runs.
#include "ai_tools/claude/vmp.h"

#include "platform/call_record.h"
#include "route_fixture.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class VirtualMachinePlatformTest : public test::RouteFixture {
 protected:
  void set_mode(const std::string& mode, const std::string& key, const nlohmann::json& value) {
    standins_["powershell"]["modes"][mode][key] = value;
    machine_.set("standins", standins_);
  }
  // Counts the recorded powershell.exe calls of one function kind. If no list can be read, the
  // count is 0.
  size_t calls(const char* kind) const {
    auto found = platform::calls::list({.standin = "powershell.exe", .function = kind});
    return found ? found->size() : 0;
  }
};

// A state of EnablePending already counts as enabled after the step and needing a reboot. The
// enable script is not called, and before and after states are both logged.
TEST_F(VirtualMachinePlatformTest, EnablePendingNeedsARebootWithoutTheEnableScript) {
  set_features("EnablePending");
  auto outcome = set_up_virtual_machine_platform();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->enabled_before);
  EXPECT_TRUE(outcome->enabled_after);
  EXPECT_TRUE(outcome->reboot_required);
  EXPECT_EQ(calls("feature_enable"), 0u);
  EXPECT_TRUE(logged("ai_tools claude_vmp_ready before_state=EnablePending after_state=EnablePending "
                     "enabled_before=false enabled_after=true reboot_required=true total_elapsed_ms="));
}

// The enable answer is only progress text with no JSON in it. The step still succeeds because a
// second check reads EnablePending, which is why feature_check runs twice.
TEST_F(VirtualMachinePlatformTest, AnUnreadableEnableAnswerIsRecoveredByCheckingAgain) {
  set_mode("feature_enable", "stdout_hex", hex("Enabling feature(s)\r\n[=====  50%  ]\r\n"));
  auto outcome = set_up_virtual_machine_platform();
  ASSERT_TRUE(outcome) << outcome.error() << log_.text();
  EXPECT_TRUE(outcome->enabled_after);
  EXPECT_TRUE(outcome->reboot_required);
  EXPECT_TRUE(logged("ai_tools claude_vmp_enable_output_parse_failed detected_state=Disabled elapsed_ms="));
  EXPECT_TRUE(logged("action=requery_state"));
  EXPECT_TRUE(logged("ai_tools claude_vmp_enable_recovered_by_requery before_state=Disabled "
                     "after_state=EnablePending reboot_required=true"));
  EXPECT_EQ(calls("feature_check"), 2u);
}

// Without the cmdlet, PowerShell exits with code 1. The error starts with that exit code, the
// check failure is logged, and the enable script never runs.
TEST_F(VirtualMachinePlatformTest, AFailedCheckFailsTheStep) {
  set_standin("powershell", "missing_cmdlets", nlohmann::json::array({"Get-WindowsOptionalFeature"}));
  auto outcome = set_up_virtual_machine_platform();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("Windows PowerShell exited with exit code: 1: ")) << outcome.error();
  EXPECT_TRUE(logged("ai_tools claude_vmp_check_failed elapsed_ms="));
  EXPECT_EQ(calls("feature_enable"), 0u);
}

// The state comes from the JSON line that follows the 300000 characters of noise and two blank
// lines.
TEST_F(VirtualMachinePlatformTest, ALongAnswerIsReadWhileTheScriptRunsAndItsJsonLineFound) {
  // Far more than a pipe holds, before the answer's own line.
  const std::string noise(300000, 'w');
  set_mode("feature_check", "stdout_hex", hex(noise + "\r\n\r\n{\"state\":\"Enabled\"}\r\n"));
  auto state = check_virtual_machine_platform();
  ASSERT_TRUE(state) << state.error().substr(0, 200);
  EXPECT_EQ(*state, "Enabled");
}

// With no JSON anywhere, the parse error gives its reason and then the raw output after ";
// output=".
TEST_F(VirtualMachinePlatformTest, NoJsonAtAllIsAParseFailureWithTheOutput) {
  set_mode("feature_check", "stdout_hex", hex("nothing here\r\n"));
  auto state = check_virtual_machine_platform();
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("parse VirtualMachinePlatform check state failed: expected JSON output: "))
      << state.error();
  EXPECT_NE(state.error().find("; output=nothing here"), std::string::npos) << state.error();
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
