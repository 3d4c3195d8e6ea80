// The WebView2 bootstrapper stand-in, run as a real process: it takes only "/silent /install",
// registers the runtime version where the installer reads it (HKLM 32-bit view or HKCU), and
// takes its exit code, delay and version from machine.json.
#include <gtest/gtest.h>

#include "platform/call_record.h"
#include "platform/registry.h"
#include "support/standin_harness.h"

namespace {

using knt::test::ScratchMachine;
using Json = nlohmann::json;
namespace reg = platform::registry;

constexpr const char* kProgram =
    "C:\\Users\\User\\AppData\\Local\\Temp\\LumivaneWebView2Setup_100_1.exe";
// A path without its root; version() pairs it with HKLM or HKCU.
constexpr const char* kClient =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

uint32_t run(ScratchMachine& machine, const std::string& arguments) {
  knt::test::place_file(machine, KNT_BOOTSTRAPPER_EXE, kProgram);
  auto child = knt::test::start_program(kProgram, arguments);
  return knt::test::wait_for_exit(child);
}

// The "pv" value as the installer reads it: HKLM in the 32-bit view, HKCU without a view.
std::optional<std::string> version(reg::Root root) {
  const reg::View view = root == reg::Root::LocalMachine ? reg::View::Wow32 : reg::View::Default;
  auto value = reg::query_value({root, kClient}, "pv", view);
  // A missing value and a value that is not text both give nullopt, so the tests cannot tell them
  // apart.
  if (!value) return std::nullopt;
  auto text = value->as_string();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

TEST(WebView2Bootstrapper, AnElevatedMachineGetsTheRuntimeMachineWideInThe32BitView) {
  ScratchMachine machine;
  EXPECT_EQ(run(machine, "/silent /install"), 0u);
  EXPECT_EQ(version(reg::Root::LocalMachine), "130.0.2849.80");
  EXPECT_EQ(version(reg::Root::CurrentUser), std::nullopt);
  // HKLM's 32-bit view of Software lies under WOW6432Node in the 64-bit view, so reading that key
  // natively confirms the value was written to the redirected place.
  const reg::KeyPath wow64_node{reg::Root::LocalMachine,
                                "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-"
                                "FE2A-4295-8BDF-00C3A9A7E4C5}"};
  auto native = reg::query_value(wow64_node, "pv", reg::View::Native64);
  EXPECT_TRUE(native.ok());

  auto calls = platform::calls::list({.standin = "MicrosoftEdgeWebview2Setup.exe"});
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(platform::calls::format((*calls)[0]), "install(\"/silent\", \"/install\")");
  EXPECT_EQ((*calls)[0].module, kProgram);
}

TEST(WebView2Bootstrapper, AMachineWithoutElevationGetsItPerUser) {
  ScratchMachine machine({{"elevated", false}});
  EXPECT_EQ(run(machine, "/silent /install"), 0u);
  EXPECT_EQ(version(reg::Root::CurrentUser), "130.0.2849.80");
  EXPECT_EQ(version(reg::Root::LocalMachine), std::nullopt);
}

TEST(WebView2Bootstrapper, ExitCodeVersionScopeAndDelayComeFromTheMachine) {
  struct Case {
    const char* name;
    Json settings;
    uint32_t exit_code;
    std::optional<std::string> machine_version;
    std::optional<std::string> user_version;
  };
  // The failing case still registers its version, so exit code and registration are set apart;
  // scope user on an elevated machine writes HKCU only; an empty or non-text version registers
  // nothing.
  const Case cases[] = {
      {"old version, failing",
       {{"exit_code", 0x80070643u}, {"version", "121.0.100.1"}, {"delay_ms", 30}},
       0x80070643u,
       "121.0.100.1",
       std::nullopt},
      {"per user",
       {{"scope", "user"}, {"version", "124.0.2478.51"}},
       0,
       std::nullopt,
       "124.0.2478.51"},
      {"registers nothing", {{"version", ""}}, 0, std::nullopt, std::nullopt},
      {"registers nothing (not a text)",
       {{"version", 0}, {"exit_code", 3}},
       3,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh machine per case, so no registry value carries over from the case before.
    ScratchMachine machine({{"standins", {{"webview2_bootstrapper", c.settings}}}});
    EXPECT_EQ(run(machine, "/silent /install"), c.exit_code) << c.name;
    EXPECT_EQ(version(reg::Root::LocalMachine), c.machine_version) << c.name;
    EXPECT_EQ(version(reg::Root::CurrentUser), c.user_version) << c.name;
  }
}

TEST(WebView2Bootstrapper, AnyOtherCommandLineIsRejectedAndRegistersNothing) {
  // Wrong order, an extra word, a missing word and another flag style are all refused.
  const char* rejected[] = {"", "/silent", "/install /silent", "/silent /install /quiet",
                            "--silent --install"};
  for (const char* arguments : rejected) {
    ScratchMachine machine;
    EXPECT_EQ(run(machine, arguments), 0x80070057u) << arguments;
    EXPECT_EQ(version(reg::Root::LocalMachine), std::nullopt) << arguments;
    // Exactly one rejected call per case, which shows each fresh machine starts with an empty
    // record.
    auto calls = platform::calls::list({.function = "rejected"});
    ASSERT_TRUE(calls.ok());
    EXPECT_EQ(calls->size(), 1u) << arguments;
  }
}

}  // namespace
