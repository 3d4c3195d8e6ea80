// The MSIX package installer against fresh machines: its package and manifest checks, the
// deployment through the machine's package manager with progress, the deployment errors and
// their retry rules, the verification and COM on a single-threaded thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ai_tools/installer/msix/deployment.h"
#include "ai_tools/installer/msix/msix_installer.h"
#include "helper/log_capture.h"
#include "platform/com.h"
#include "platform/package_store.h"
#include "platform/process.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::installer::msix {
namespace {

namespace fs = std::filesystem;
using knt::test::MsixLayout;

// Machine path of the cache folder packages are written to; the submit log shows it as a file URI,
// so the expected details depend on its spelling.
constexpr const char* kCache = "C:\\Corvanta_cache\\ai_tools\\codex\\";

class MsixInstaller : public ::testing::Test {
 protected:
  // Writes the package to the host file that machine_.host maps the machine path to, and returns
  // the machine path, which is what the installer and its log lines see.
  std::string package(const MsixLayout& layout = {}, const std::string& name = "Codex.msix") {
    const std::string path = kCache + name;
    knt::test::write_msix(machine_.host(path), layout);
    return path;
  }

  struct Run {
    common::Expected<void, AiToolsError> result;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
  };
  Run install(const std::string& path) {
    // Progress can arrive on the deployment's thread, so appends go under this mutex; the pairs
    // are moved out after install_msix_package returns.
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    auto result = install_msix_package("helper-1-0", path, [&](uint32_t stage, uint32_t percentage) {
      std::lock_guard lock(mutex);
      progress.emplace_back(stage, percentage);
    });
    return {std::move(result), std::move(progress)};
  }

  // The error of a failed install, with its failure line checked.
  AiToolsError failed(const std::string& path, std::string_view code, std::string_view detail_prefix) {
    auto run = install(path);
    EXPECT_FALSE(run.result.ok());
    // On an unexpected success the EXPECT above has already failed; returning an empty error
    // avoids reading error() from a success.
    if (run.result) return {};
    const auto lines = log_.messages_starting("ai_tools msix_install operation_id=helper-1-0 "
                                              "tool_id=ChatGptCodex phase=workflow event=failed");
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
      // One test can run several failing installs, so only the newest failure line is checked.
      const std::string& line = lines.back();
      // The code is matched with a space on each side so it cannot match inside a longer code; the
      // detail is matched only as a prefix, leaving room for paths and system text after it.
      EXPECT_NE(line.find(" code=" + std::string(code) + " "), std::string::npos) << line;
      EXPECT_NE(line.find(" detail=" + std::string(detail_prefix)), std::string::npos) << line;
    }
    EXPECT_EQ(run.result.error().code, code);
    return run.result.error();
  }

  knt::test::ScratchMachine machine_;
  knt::test::LogCapture log_{"info"};
};

TEST_F(MsixInstaller, InstallsTheCodexPackageAndPlatformctlShowsIt) {
  // The upper-case .MSIX extension still installs, so the extension check ignores letter case.
  const std::string path = package({.version = "26.1.10.0",
                                    .dependencies = {{"Microsoft.VCLibs.140.00", "14.0.0.0"}}},
                                   "Codex.MSIX");
  platform::package_store::Registration vclibs;
  vclibs.name = "Microsoft.VCLibs.140.00";
  vclibs.version = *platform::package_store::parse_version("14.0.33519.0");
  ASSERT_TRUE(platform::package_store::add_registration(vclibs).ok());

  auto run = install(path);
  ASSERT_TRUE(run.result.ok()) << log_.text();
  // The progress lines come from the deployment's thread, in between the others.
  std::vector<std::string> lines;
  std::vector<std::string> events;
  size_t progress_lines = 0;
  for (const auto& line : log_.messages_starting("ai_tools msix_install operation_id=helper-1-0 tool_id=ChatGptCodex ")) {
    const size_t phase = line.find("phase=");
    // The event is the text from "phase=" up to " elapsed_ms=", for example "phase=deployment
    // event=progress"; the elapsed time varies between runs and is cut off.
    const std::string event = line.substr(phase, line.find(" elapsed_ms=") - phase);
    if (event == "phase=deployment event=progress") {
      ++progress_lines;
      continue;
    }
    lines.push_back(line);
    events.push_back(event);
  }
  EXPECT_EQ(progress_lines, 4u);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "phase=workflow event=started", "phase=manifest event=validated",
                        "phase=manifest event=dependency", "phase=deployment event=submitting",
                        "phase=deployment event=waiting", "phase=deployment event=completed",
                        "phase=verification event=completed", "phase=workflow event=completed"}))
      << log_.text();
  // lines runs parallel to events: index 1 is the validated manifest, 2 the dependency, 3 the
  // submission, 5 the completed deployment and 6 the verification.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_NE(lines[1].find("detail=identity=OpenAI.Codex version=26.1.10.0 architecture=x64 "
                          "application_id=App executable=app\\Codex.exe dependencies=1"), std::string::npos);
  EXPECT_NE(lines[2].find("detail=name=Microsoft.VCLibs.140.00 min_version=14.0.0.0 architecture=none"),
            std::string::npos);
  // The URI uses forward slashes while the file name keeps its case.
  EXPECT_NE(lines[3].find("detail=uri=file:///C:/Corvanta_cache/ai_tools/codex/Codex.MSIX options=0x00000001"),
            std::string::npos) << lines[3];
  EXPECT_NE(lines[5].find("detail=extended_hresult=0x00000000 activity_id={"), std::string::npos);
  EXPECT_NE(lines[5].find(" error_text=<empty>"), std::string::npos);
  EXPECT_NE(lines[6].find("detail=identity=OpenAI.Codex installed_version=26.1.10.0 package_version=26.1.10.0"),
            std::string::npos);
  // Every callback carries stage 3, and each percentage is at least 5 above the previous one, so
  // none is dropped.
  EXPECT_EQ(run.progress, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 25}, {3, 50}, {3, 75}, {3, 100}}));

  // platformctl, a program of the machine, sees the registration.
  const fs::path tool = machine_.host("C:\\Tools\\platformctl.exe");
  // Copied into the machine's own file system so process::start can launch it by its machine path.
  fs::create_directories(tool.parent_path());
  fs::copy_file(KNT_PLATFORMCTL, tool);
  std::string out;
  std::string err;
  auto child = platform::process::start({.application = "C:\\Tools\\platformctl.exe",
                                         .command_line = "platformctl package list",
                                         .std_in = platform::process::Stdio::Null,
                                         .std_out = platform::process::Stdio::Pipe,
                                         .std_err = platform::process::Stdio::Pipe});
  ASSERT_TRUE(child.ok());
  auto code = child->collect_output(&out, &err, std::chrono::minutes(2));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0u);
  // Matched only up to the double underscore; the rest of the folder name is left unchecked.
  EXPECT_NE(out.find("  OpenAI.Codex 26.1.10.0 x64 status ok  C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1.10.0_x64__"),
            std::string::npos) << out;
}

TEST_F(MsixInstaller, PackageChecks) {
  // A .msixbundle path is refused as not an MSIX file and is not retryable; a missing file below
  // gets the same detail.
  EXPECT_FALSE(failed(package({}, "Codex.msixbundle"), "MSIX_PACKAGE_INVALID",
                      "path is not an MSIX file path=C:\\Corvanta_cache\\ai_tools\\codex\\Codex.msixbundle "
                      "expected_identity=OpenAI.Codex").retryable);
  EXPECT_EQ(failed(std::string(kCache) + "Missing.msix", "MSIX_PACKAGE_INVALID", "path is not an MSIX file")
                .kind, AiToolsErrorKind::MsixPackageInvalid);
  // The identity name is compared without regard to letter case.
  EXPECT_TRUE(install(package({.name = "openai.codex"})).result.ok());
  // A name that merely begins with the expected one is still a mismatch.
  failed(package({.name = "OpenAI.Codex.Beta"}), "MSIX_PACKAGE_INVALID",
         "identity mismatch expected=OpenAI.Codex actual=OpenAI.Codex.Beta");

  const std::string not_zip = std::string(kCache) + "NotZip.msix";
  std::ofstream(machine_.host(not_zip)) << "plain text";
  failed(not_zip, "MSIX_PACKAGE_INVALID", "open MSIX container: ");

  const std::string lower = std::string(kCache) + "Lower.msix";
  // A lower-case manifest entry name is not found, so the root entry must be spelled exactly.
  knt::test::write_zip(machine_.host(lower), {{"appxmanifest.xml", knt::test::appx_manifest({})}});
  failed(lower, "MSIX_PACKAGE_INVALID", "read root AppxManifest.xml: ");

  failed(package({.manifest = "<!DOCTYPE Package>" + knt::test::appx_manifest({})}),
         "MSIX_PACKAGE_INVALID", "parse AppxManifest.xml: ");
  failed(package({.manifest = "<Package><Identity Name=\"OpenAI.Codex\"/></Package>"}), "MSIX_PACKAGE_INVALID",
         "AppxManifest.xml is missing Application");
  // 0xC3 opens a two-byte UTF-8 sequence but 0x28 is not a continuation byte, so decoding fails.
  failed(package({.manifest = std::string("<Package>\xC3\x28</Package>")}), "MSIX_PACKAGE_INVALID",
         "decode AppxManifest.xml as UTF-8: ");
}

// 4194304 is 4 × 1024 × 1024: a manifest of that size installs and one byte more fails.
TEST_F(MsixInstaller, TheManifestLimitIsFourMebibytes) {
  for (size_t size : {size_t{4194304}, size_t{4194305}}) {
    std::string text = knt::test::appx_manifest({});
    // Padding after the root element keeps the XML well formed and grows it to exactly size bytes,
    // so only the size decides.
    text.append(size - text.size(), ' ');  // white space after the root element
    const std::string path = package({.manifest = text});
    if (size == 4194304) {
      EXPECT_TRUE(install(path).result.ok()) << log_.text();
    } else {
      failed(path, "MSIX_PACKAGE_INVALID", "AppxManifest.xml exceeds 4194304 bytes");
    }
  }
}

TEST_F(MsixInstaller, ProgressIsReportedInFivePointSteps) {
  machine_.set("packages", {{"deployment", {{"progress", {0, 3, 5, 7, 12, 100}}}}});
  auto run = install(package());
  ASSERT_TRUE(run.result.ok());
  // A percentage passes once it reaches the last passed one plus 5, or when it is 100. With last
  // at 0, the values 0 and 3 drop and 5 passes. Then 7 is below 10, 12 passes, and 100 passes.
  EXPECT_EQ(run.progress, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 5}, {3, 12}, {3, 100}}));
  EXPECT_EQ(log_.messages_starting("ai_tools msix_install operation_id=helper-1-0 tool_id=ChatGptCodex "
                                   "phase=deployment event=progress").size(), 3u);
  EXPECT_NE(log_.text().find("state=DeploymentProgressState(1) percentage=12"), std::string::npos);

  // With last at 0xFFFFFFFE the threshold last + 5 saturates at 0xFFFFFFFF instead of wrapping, so
  // 0xFFFFFFFE is refused and 0xFFFFFFFF accepted.
  uint32_t last = 0xFFFFFFFEu;
  EXPECT_FALSE(take_progress(&last, 0xFFFFFFFEu));
  EXPECT_TRUE(take_progress(&last, 0xFFFFFFFFu));  // last + 5 saturates
  // 100 passes even after last has reached 0xFFFFFFFF, so completion is reported whatever came
  // before.
  EXPECT_TRUE(take_progress(&last, 100));
}

TEST_F(MsixInstaller, DeploymentErrorsAndTheirRetryRules) {
  // Built for arm64, the package fails at the deployment result; technical_detail repeats the
  // extended HRESULT as eight upper-case hex digits.
  const std::string path = package({.architecture = "arm64"});
  AiToolsError wrong = failed(path, "MSIX_INSTALLER_FAILED", "phase=deployment_result extended_hresult=0x80073D10 activity_id={");
  EXPECT_FALSE(wrong.retryable);
  EXPECT_EQ(wrong.kind, AiToolsErrorKind::MsixInstallerFailed);
  EXPECT_EQ(wrong.technical_detail, "HRESULT_0x80073D10");

  const std::string codex = package();
  struct Case {
    uint32_t win32;
    bool retryable;
  };
  for (const Case& c : {Case{15600, false}, Case{15603, false}, Case{15613, false}, Case{15632, false},
                        Case{15618, true}, Case{15609, true}}) {
    machine_.set("packages", {{"deployment", {{"error", c.win32}}}});
    AiToolsError error = failed(codex, "MSIX_INSTALLER_FAILED", "phase=deployment_result");
    EXPECT_EQ(error.retryable, c.retryable) << c.win32;
    // The Win32 code is ORed into 0x80070000: 15600 is 0x3CF0, giving HRESULT_0x80073CF0.
    EXPECT_EQ(error.technical_detail, fmt::format("HRESULT_0x{:08X}", 0x80070000u | c.win32));
  }
  // None of the failed deployments left a registration behind.
  EXPECT_TRUE(platform::package_store::registrations()->empty());

  machine_.set("packages", {{"deployment", {{"submit_error", "0x80004005"}}}});
  AiToolsError submit = failed(codex, "MSIX_INSTALLER_FAILED", "phase=add_package_async hresult=0x80004005 message=");
  EXPECT_TRUE(submit.retryable);

  // A package manager that cannot be activated gives MSIX_INSTALLER_UNAVAILABLE instead of
  // MSIX_INSTALLER_FAILED.
  machine_.set("packages", {{"activation_error", "0x80040154"}});
  AiToolsError unavailable = failed(codex, "MSIX_INSTALLER_UNAVAILABLE", "phase=activate_package_manager hresult=0x80040154");
  EXPECT_TRUE(unavailable.retryable);
  EXPECT_EQ(unavailable.technical_detail, "HRESULT_0x80040154");
}

TEST_F(MsixInstaller, ASuccessfulDeploymentWithoutRegistrationFailsVerification) {
  // The deployment reports success but registers nothing, so only the check after it can fail;
  // that failure is retryable and carries no technical detail.
  machine_.set("packages", {{"deployment", {{"register", false}}}});
  AiToolsError error = failed(package(), "MSIX_INSTALL_VERIFICATION_FAILED",
                              "package identity OpenAI.Codex is not registered");
  EXPECT_TRUE(error.retryable);
  EXPECT_FALSE(error.technical_detail.has_value());
  EXPECT_EQ(log_.messages_starting("ai_tools msix_install operation_id=helper-1-0 tool_id=ChatGptCodex "
                                   "phase=deployment event=completed").size(), 1u);
}

TEST_F(MsixInstaller, AThreadInTheSingleThreadedApartmentCannotInstall) {
  const std::string path = package();
  std::optional<AiToolsError> error;
  std::thread([&] {
    platform::com::ScopedApartment sta(platform::com::Apartment::SingleThreaded);
    auto result = install_msix_package("helper-1-0", path);
    if (!result) error = result.error();
    // The installer leaves the thread in the apartment it found it in.
    EXPECT_EQ(platform::com::current_apartment(), platform::com::Apartment::SingleThreaded);
  }).join();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, "MSIX_INSTALLER_UNAVAILABLE");
  // Unlike the activation failure above, this refusal is not retryable.
  EXPECT_FALSE(error->retryable);
  EXPECT_EQ(error->technical_detail, "HRESULT_0x80010106");
  EXPECT_TRUE(platform::package_store::registrations()->empty());
  // COM is left as it was found: a later call on a fresh thread works.
  std::thread([&] { EXPECT_TRUE(install_msix_package("helper-1-1", path).ok()); }).join();
  // The test's own thread never entered an apartment.
  EXPECT_EQ(platform::com::current_apartment(), platform::com::Apartment::None);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::installer::msix
