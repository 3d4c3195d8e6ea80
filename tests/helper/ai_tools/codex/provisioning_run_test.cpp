/*
 * Runs provision_with_elevation on a non-elevated scratch machine whose dialog answers decline the
 * UAC prompt. It checks the failure reason, that the work folder beside the package is removed,
 * that no waiting took place, and that the runas start was logged with the encoded command
 * redacted.
 */
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai_tools/codex/provisioning.h"
#include "helper/log_capture.h"
#include "platform/env.h"
#include "support/fake_clock.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

TEST(ElevatedProvisioning, DeclinedConsentFailsAndRemovesTheWorkFolder) {
  knt::test::ScratchMachine machine({{"elevated", false}});
  const auto answers = machine.root() / "answers.txt";
  // The answers file named by PLATFORM_DIALOG_ANSWERS declines the consent prompt.
  std::ofstream(answers) << "User Account Control = no\n";
  platform::env::set("PLATFORM_DIALOG_ANSWERS", answers.string());
  // The package's folder must exist because the work folder is made beside it.
  std::filesystem::create_directories(machine.host("C:\\cache"));
  knt::test::ScopedFakeClock clock;
  knt::test::LogCapture log;
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  const ProvisioningRequest request{
      .package_path = "C:\\cache\\Codex.msix",
      .powershell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
      .encoded_script = [](std::string_view, std::string_view) { return std::string("AAAA"); }};
  const ProvisioningOutcome outcome = provision_with_elevation(request, trace);
  // Unset before any ASSERT so a failure does not leave the variable set for later tests.
  platform::env::unset("PLATFORM_DIALOG_ANSWERS");
  ASSERT_TRUE(std::holds_alternative<ProvisioningFailed>(outcome));
  EXPECT_EQ(std::get<ProvisioningFailed>(outcome).reason,
            "UAC authorization was cancelled (OS_ERROR_1223)");
  EXPECT_FALSE(std::filesystem::exists(machine.host("C:\\cache\\.codex-provision-helper-1-0")));
  EXPECT_EQ(log.text().find("event=waiting"), std::string::npos);
  EXPECT_NE(log.text().find("event=powershell_started elapsed_ms=0 detail=mode=runas window=hidden "
                            "command=encoded_redacted executable="),
            std::string::npos);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex
