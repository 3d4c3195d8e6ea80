/*
 * Tests how the installer makes sure a recent enough WebView2 runtime is present. It covers the
 * dotted-version parser and the compare against the minimum, the registry read in each hive, and
 * EnsureWebView2Runtime's result and detail codes for a present, missing, old or unregistered
 * runtime. For each attempt the bootstrapper is extracted from the program's resource into a fresh
 * folder, run with a time limit and deleted. Tests therefore also check that nothing matching its
 * temporary name is left behind.
 */
#include "installmgr_webview2.h"

#include <gmock/gmock.h>

#include "machine_fixture.h"
#include "platform/find_files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "support/fake_clock.h"

namespace kntsetup::installer::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace reg = platform::registry;

TEST(ParseDottedVersionTest, AcceptsExactlyFourDecimalParts) {
  // A valid version has exactly four parts, each plain decimal within 32 bits: 4294967295 passes
  // and 4294967296 fails. An empty part, a sign, a space or trailing text is refused.
  const std::pair<const char*, bool> cases[] = {
      {"122.0.2365.46", true},  {"0.0.0.0", true},        {"4294967295.1.2.3", true},
      {"4294967296.1.2.3", false}, {"1.2.3", false},      {"1.2.3.4.5", false},
      {"1..2.3", false},        {"1.2.3.", false},        {"", false},
      {" 1.2.3.4", false},      {"1.2.3.4a", false},      {"+1.2.3.4", false},
  };
  for (const auto& [text, valid] : cases) {
    // Each part starts at 9, so a failed parse can be seen to leave the array untouched.
    std::array<uint32_t, 4> numbers = {9, 9, 9, 9};
    EXPECT_EQ(ParseDottedVersion(text, &numbers), valid) << text;
    if (!valid) {
      EXPECT_EQ(numbers, (std::array<uint32_t, 4>{9, 9, 9, 9})) << text;
    }
  }
  std::array<uint32_t, 4> numbers{};
  ASSERT_TRUE(ParseDottedVersion("122.0.2365.46", &numbers));
  EXPECT_EQ(numbers, (std::array<uint32_t, 4>{122, 0, 2365, 46}));
}

TEST(ParseDottedVersionTest, TheMinimumIsComparedPartByPart) {
  // The minimum is 122.0.2365.46: equal or above is not below. Parts compare as numbers, so
  // 122.0.2300.100 is below, and text that does not parse counts as below.
  const std::pair<const char*, bool> cases[] = {
      {"122.0.2365.46", false}, {"122.0.2365.47", false}, {"123.0.0.0", false},
      {"130.0.2849.80", false}, {"122.0.2365.45", true},  {"121.9.9999.99", true},
      {"122.0.2300.100", true}, {"not a version", true},  {"1.2.3", true},
  };
  for (const auto& [text, below] : cases) EXPECT_EQ(IsVersionBelowWebView2Minimum(text), below) << text;
}

class WebView2Test : public MachineTest {
 protected:
  void SetUp() override { use_programs(); }

  std::vector<platform::calls::Call> bootstrapper_runs() {
    return calls("MicrosoftEdgeWebview2Setup.exe");
  }
  // What the bootstrapper runs left in the temporary folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    if (auto found = platform::find_files::find(platform::temp_path() + "LumivaneWebView2*")) {
      for (const auto& entry : *found) names.push_back(entry.name);
    }
    return names;
  }

  knt::test::ScopedFakeClock clock_;
};

TEST_F(WebView2Test, TheRegistryReaderAcceptsOnlyValidVersions) {
  const std::pair<const char*, bool> cases[] = {
      {"  130.0.2849.80 ", true}, {"0.0.0.0", false}, {"1.2.3", false},
      {"99999999999.0.0.1", false}, {"", false},
  };
  for (const auto& [text, valid] : cases) {
    register_runtime(reg::Root::CurrentUser, text);
    std::string version;
    EXPECT_EQ(ReadWebView2RuntimeVersion(reg::Root::CurrentUser, reg::View::Default, &version),
              valid)
        << text;
    if (valid) {
      EXPECT_EQ(version, "130.0.2849.80");
    }
  }
  const reg::KeyPath key{reg::Root::CurrentUser, kClientKeyForTests};
  // A pv stored as a DWORD is refused, and a null out pointer is accepted.
  ASSERT_TRUE(reg::set_value(key, "pv", reg::Value::dword(122)));
  EXPECT_FALSE(ReadWebView2RuntimeVersion(reg::Root::CurrentUser, reg::View::Default, nullptr));
  // HKLM is read in the 32-bit view only.
  const reg::KeyPath native{reg::Root::LocalMachine, kClientKeyForTests};
  ASSERT_TRUE(reg::create_key(native, reg::View::Native64));
  ASSERT_TRUE(reg::set_value(native, "pv", reg::Value::string("130.0.0.1"), reg::View::Native64));
  // A value written only in the 64-bit view is not seen through the 32-bit view.
  EXPECT_FALSE(ReadWebView2RuntimeVersion(reg::Root::LocalMachine, reg::View::Wow32, nullptr));
}

TEST_F(WebView2Test, ARuntimeAtTheMinimumInTheUsersHiveNeedsNothing) {
  register_runtime(reg::Root::CurrentUser, "122.0.2365.46");
  std::vector<int> progress;
  uint32_t detail = 99;
  // Progress reports 0 once when nothing has to be installed; a bootstrapper run adds 1.
  EXPECT_EQ(EnsureWebView2Runtime(&detail, [&](int value) { progress.push_back(value); }), 0);
  EXPECT_EQ(detail, 0u);
  EXPECT_THAT(progress, ElementsAre(0));
  EXPECT_TRUE(bootstrapper_runs().empty());
  EXPECT_THAT(debug_log(), HasSubstr("[WebView2] Runtime selected=122.0.2365.46 (HKCU), "
                                     "HKLM=none, HKCU=122.0.2365.46, upgradeTarget=122.0.2365.46."));
  EXPECT_THAT(debug_log(), HasSubstr("No upgrade is needed; Runtime version=122.0.2365.46."));
}

TEST_F(WebView2Test, AMissingRuntimeIsInstalledByTheBootstrapperInOneAttempt) {
  std::vector<int> progress;
  uint32_t detail = 99;
  // Result 1 means this call installed the runtime. Detail is set to 0 on success, overwriting the
  // 99.
  EXPECT_EQ(EnsureWebView2Runtime(&detail, [&](int value) { progress.push_back(value); }), 1);
  EXPECT_EQ(detail, 0u);
  EXPECT_THAT(progress, ElementsAre(0, 1));
  const auto runs = bootstrapper_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].function, "install");
  EXPECT_EQ(runs[0].arguments, nlohmann::json({"/silent", "/install"}));
  EXPECT_THAT(runs[0].module, HasSubstr("\\LumivaneWebView2_"));
  // The file name carries the current process id and the attempt number, here 1.
  EXPECT_THAT(runs[0].module,
              HasSubstr("\\LumivaneWebView2Setup_" + std::to_string(platform::current_process_id()) + "_1.exe"));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_THAT(debug_log(), HasSubstr("[WebView2] Required Runtime installation, detected=none"));
  EXPECT_THAT(debug_log(), HasSubstr("Runtime verification succeeded on attempt 1, "
                                     "version=130.0.2849.80, upgraded=0."));
}

TEST_F(WebView2Test, NoRegistrationAfterTheBootstrapperIsResultFourWithNotFound) {
  // An empty version leaves nothing registered after the bootstrapper exits.
  set_standin("webview2_bootstrapper", {{"version", ""}});
  uint32_t detail = 0;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr), 4);
  EXPECT_EQ(detail, 1168u);
  EXPECT_EQ(bootstrapper_runs().size(), 1u);
  // Six checks, a second apart.
  EXPECT_EQ(clock_->sleeps(), std::vector<std::chrono::milliseconds>(5, std::chrono::seconds(1)));
  EXPECT_THAT(debug_log(), HasSubstr("Registration verification attempt 6/6."));
  EXPECT_THAT(debug_log(), HasSubstr("Runtime prerequisite failed after 1 attempt(s): result=4, "
                                     "detailCode=1168."));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WebView2Test, ABootstrapperFailingWithACodeKeepsItAsTheDetail) {
  // The bootstrapper's nonzero exit code takes the place of 1168 as the detail.
  set_standin("webview2_bootstrapper", {{"version", ""}, {"exit_code", 1603}});
  uint32_t detail = 0;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr), 4);
  EXPECT_EQ(detail, 1603u);
}

TEST_F(WebView2Test, AnOldRuntimeGetsThreeAttemptsThenResultFiveWithRevisionMismatch) {
  // The registered HKLM runtime is below the minimum and no bootstrapper run registers a newer
  // one, so the upgrade is tried three times.
  register_runtime(reg::Root::LocalMachine, "121.0.100.1");
  set_standin("webview2_bootstrapper", {{"version", ""}});
  uint32_t detail = 0;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr), 5);
  EXPECT_EQ(detail, 1306u);
  EXPECT_EQ(bootstrapper_runs().size(), 3u);
  const std::string log = debug_log();
  EXPECT_THAT(log, HasSubstr("[WebView2] Required Runtime upgrade, detected=121.0.100.1"));
  EXPECT_THAT(log, HasSubstr("Bootstrapper attempt 3/3 begins."));
  EXPECT_THAT(log, HasSubstr("Upgrade did not reach 122.0.2365.46 (detected=121.0.100.1, "
                             "exitCode=0)."));
  EXPECT_THAT(log, HasSubstr("failed after 3 attempt(s): result=5, detailCode=1306."));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WebView2Test, TheMachineWideVersionWinsOverANewerUserOne) {
  register_runtime(reg::Root::LocalMachine, "121.0.100.1");
  register_runtime(reg::Root::CurrentUser, "130.0.0.1");
  set_standin("webview2_bootstrapper", {{"scope", "machine"}});
  uint32_t detail = 7;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr), 1);
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(bootstrapper_runs().size(), 1u);
  EXPECT_THAT(debug_log(), HasSubstr("upgraded=1."));
}

TEST_F(WebView2Test, AMissingBootstrapperResourceIsResultTwo) {
  // An empty resource table leaves no bootstrapper to extract.
  platform::resources::set_table_for_testing({});
  uint32_t detail = 0;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr), 2);
  EXPECT_EQ(detail, 1814u);
  EXPECT_THAT(debug_log(), HasSubstr("[WebView2] Loading embedded bootstrapper resource failed."));

  register_runtime(reg::Root::CurrentUser, "100.0.0.1");
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr), 5) << "a runtime too old stays too old";
}

TEST_F(WebView2Test, ABootstrapperPastItsTimeLimitIsEndedAndItsWaitFails) {
  // The planned delay of 600000 ms outlasts the 500 ms limit given below.
  set_standin("webview2_bootstrapper", {{"delay_ms", 600000}});
  auto path = ExtractWebView2Bootstrapper(1);
  ASSERT_TRUE(path);
  auto exit_code = RunWebView2Bootstrapper(*path, std::chrono::milliseconds(500));
  ASSERT_FALSE(exit_code);
  EXPECT_EQ(exit_code.code(), 258u);
  // The timed-out bootstrapper is ended before the call returns: no process with its path remains.
  EXPECT_TRUE(platform::process::find_by_path(*path).empty());
  DeleteWebView2Bootstrapper(*path);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_THAT(debug_log(), HasSubstr("Temporary bootstrapper deleted immediately."));
}

TEST_F(WebView2Test, TheBootstrapperIsWrittenIntoAFreshPrivateFolderPerAttempt) {
  auto first = ExtractWebView2Bootstrapper(1);
  auto second = ExtractWebView2Bootstrapper(2);
  ASSERT_TRUE(first && second);
  // Each attempt gets its own parent folder, and the attempt number ends the file name.
  EXPECT_NE(platform::path::parent(*first), platform::path::parent(*second));
  EXPECT_THAT(*second, HasSubstr("_2.exe"));
  const auto perms =
      std::filesystem::status(machine_.host(platform::path::parent(*first))).permissions();
  // The folder grants every permission to its owner and none to anyone else.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // The extracted file holds the resource's bytes exactly.
  EXPECT_EQ(file_bytes(machine_.host(*first)), file_bytes(KNT_BOOTSTRAPPER_STANDIN));
  DeleteWebView2Bootstrapper(*first);
  DeleteWebView2Bootstrapper(*second);
  // An empty path is skipped and logged rather than deleted.
  DeleteWebView2Bootstrapper("");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_THAT(debug_log(), HasSubstr("Temporary bootstrapper cleanup skipped: path is empty."));
}

}  // namespace
}  // namespace kntsetup::installer::test
