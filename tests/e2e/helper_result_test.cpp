// The AI-tool helper's exit code decides how the silent run ends: 0 installs the tool, sets up
// its shortcut, tells the listener and ends with 0; 1 to 6 are failures the installer knows and
// any other code counts as 4; every failure ends the run with 1, without the product's start.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace knt::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct HelperCase {
  uint32_t helper_exit;
  int result;  // what the installer makes of it
  uint32_t installer_exit;
};

std::ostream& operator<<(std::ostream& out, const HelperCase& c) { return out << c.helper_exit; }

class HelperResultTest : public E2eTest, public ::testing::WithParamInterface<HelperCase> {};

TEST_P(HelperResultTest, TheHelpersExitCodeDecidesTheInstallersResult) {
  const HelperCase& c = GetParam();
  register_runtime();
  plan_helper({{"stdout", "S\t1\t40\n"}, {"stderr", "helper log line\n"}, {"exit_code", c.helper_exit}});
  // "@st": the product is to start after the install, which only a successful helper allows.
  EXPECT_EQ(install_silently("Setup@st.exe"), c.installer_exit);

  const bool ok = c.result == 0;
  EXPECT_EQ(calls("corvanta_helper.exe").size(), 1u);
  EXPECT_THAT(install_log(), HasSubstr("exitCode=" + std::to_string(c.helper_exit) +
                                       ", result=" + std::to_string(c.result)));
  const auto product = await_calls("Corvanta.exe", ok ? 3 : 1);
  if (ok) {
    EXPECT_THAT(product, Contains("setup-ai-tool-shortcut(\"--setup-ai-tool-shortcut\", \"chatgpt_codex\")"));
    EXPECT_THAT(product, Contains("start(\"install_codex\")"));
    EXPECT_THAT(listener_messages(), Contains(kInstallOkMessage));
  } else {
    EXPECT_THAT(product, Not(Contains("start(\"install_codex\")")));
    EXPECT_THAT(listener_messages(), IsEmpty());
  }
  // The product itself is installed and reported either way.
  EXPECT_TRUE(exists(default_folder() + "\\Uninst.dar1"));
  EXPECT_THAT(calls("pqstat.dll"), Contains("stat_close(50)"));
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, HelperResultTest,
                         ::testing::Values(HelperCase{0, 0, 0}, HelperCase{1, 1, 1},
                                           HelperCase{2, 2, 1}, HelperCase{3, 3, 1},
                                           HelperCase{4, 4, 1}, HelperCase{5, 5, 1},
                                           HelperCase{6, 6, 1}, HelperCase{7, 4, 1},
                                           HelperCase{0xC0000005u, 4, 1}));

}  // namespace
}  // namespace knt::e2e
