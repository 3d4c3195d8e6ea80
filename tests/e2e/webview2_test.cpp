// The WebView2 runtime before the product: a missing runtime is installed by the bootstrapper the
// installer carries; a runtime that stays too old after three attempts ends the silent run with
// exit code 1 before any install step.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace knt::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class WebView2Test : public E2eTest {
 protected:
  void SetUp() override { plan_helper_success(); }
};

TEST_F(WebView2Test, AMissingRuntimeIsInstalledByTheBootstrapperFirst) {
  set_standin("webview2_bootstrapper", {{"version", "131.0.2903.70"}});
  ASSERT_EQ(install_silently(), 0u);
  EXPECT_THAT(calls("MicrosoftEdgeWebview2Setup.exe"), ElementsAre("install(\"/silent\", \"/install\")"));
  // An elevated machine: the runtime registers machine-wide (the 32-bit view).
  EXPECT_EQ(text_value(reg::Root::LocalMachine, kRuntimeKey, "pv"), "131.0.2903.70");
  EXPECT_TRUE(exists(default_folder() + "\\Corvanta.exe"));
  EXPECT_THAT(listener_messages(), Contains(kInstallOkMessage));
  // The bootstrapper ran from a folder of its own, removed afterwards.
  EXPECT_THAT(install_log(), HasSubstr("[WebView2] Temporary bootstrapper deleted immediately."));
}

TEST_F(WebView2Test, ARuntimeThatStaysTooOldEndsTheRunWithOneAndNothingInstalled) {
  register_runtime("121.0.100.1", reg::Root::LocalMachine);
  set_standin("webview2_bootstrapper", {{"version", ""}});
  EXPECT_EQ(install_silently(), 1u);
  EXPECT_EQ(calls("MicrosoftEdgeWebview2Setup.exe").size(), 3u);
  EXPECT_THAT(install_log(),
              HasSubstr("[WebView2] Runtime prerequisite failed after 3 attempt(s): result=5, "
                        "detailCode=1306."));
  EXPECT_FALSE(exists(default_folder()));
  EXPECT_THAT(calls("quillop.dll"), IsEmpty());
  EXPECT_THAT(calls("pqstat.dll"), IsEmpty());
  EXPECT_THAT(calls("corvanta_helper.exe"), IsEmpty());
  EXPECT_FALSE(key_exists(reg::Root::CurrentUser, kProductKey));
  EXPECT_THAT(listener_messages(), IsEmpty());
}

}  // namespace
}  // namespace knt::e2e
