// The installed-tool inventory against fresh machines: portable Codex, current-user MSIX packages,
// the uninstall entries of OpenCode, Hermes, DsHarness and Claude, and an unavailable package
// manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ai_tools/inventory/inventory.h"
#include "ai_tools/inventory/msix/query.h"
#include "ai_tools/inventory/uninstall/uninstall.h"
#include "helper/log_capture.h"
#include "platform/package_store.h"
#include "platform/registry.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::inventory {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace store = platform::package_store;

// Per-user folder where the portable layout is looked up; the marker file and the launchers are
// written below it.
constexpr const char* kPortableRoot = "C:\\Users\\User\\AppData\\Local\\Programs\\Codex";

class Inventory : public ::testing::Test {
 protected:
  // The default content is non-empty, and the inventory takes such a file as a usable launcher; an
  // empty file is refused.
  void put(const std::string& windows_path, std::string_view bytes = "MZ program") {
    const fs::path host = machine_.host(windows_path);
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }

  // A registered package whose folder holds a manifest naming `executable`, and `files`.
  void register_package(const std::string& name, const std::string& version,
                        const std::string& location, const std::string& executable,
                        const std::vector<std::string>& files) {
    // The store keeps the name, version and location. The executable is known only from the
    // manifest written into that location, which the inventory reads back.
    store::Registration r;
    r.name = name;
    r.version = *store::parse_version(version);
    r.install_location = location;
    // A fatal ASSERT here returns from the helper only, and the test goes on.
    ASSERT_TRUE(store::add_registration(r).ok());
    put(location + "\\AppxManifest.xml",
        knt::test::appx_manifest({.name = name, .version = version, .executable = executable}));
    for (const auto& file : files) put(location + "\\" + file);
  }

  // Adds values to a per-user uninstall subkey. Values already there stay unless overwritten, and
  // the Hermes and Claude tests rely on this when they call it twice for one subkey.
  void entry(const std::string& subkey, const std::vector<std::pair<std::string, std::string>>& values) {
    const reg::KeyPath key{reg::Root::CurrentUser, std::string(uninstall::kUninstallPath) + "\\" + subkey};
    ASSERT_TRUE(reg::create_key(key).ok());
    for (const auto& [name, text] : values) {
      ASSERT_TRUE(reg::set_value(key, name, reg::Value::string(text)).ok());
    }
  }

  // On an error the failure is recorded and a default info with installed false comes back, so a
  // failing query reads as not installed.
  InstalledToolInfo query(AiToolId tool) {
    auto info = query_installed(tool);
    EXPECT_TRUE(info.ok()) << info.error().code;
    return info ? *info : InstalledToolInfo{};
  }

  knt::test::ScratchMachine machine_;
  knt::test::LogCapture log_{"debug"};
};

TEST_F(Inventory, PortableCodexWithAManifestFindsTheLauncherUnderTheRoot) {
  put(std::string(kPortableRoot) + "\\.corvanta-portable", "26.1.2.0");
  put(std::string(kPortableRoot) + "\\AppxManifest.xml",
      knt::test::appx_manifest({.version = "26.1.2.0", .executable = "app\\Codex.exe"}));
  put(std::string(kPortableRoot) + "\\Codex.exe");  // only the last component exists
  const auto info = query(AiToolId::ChatGptCodex);
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.install_root, kPortableRoot);
  EXPECT_EQ(info.version, "26.1.2.0");
  // The manifest names app\Codex.exe, which is absent; the existing file named by its last
  // component, directly under the root, is taken.
  EXPECT_EQ(info.launcher, std::string(kPortableRoot) + "\\Codex.exe");
}

TEST_F(Inventory, PortableCodexWithoutAManifestUsesTheCandidates) {
  put(std::string(kPortableRoot) + "\\.corvanta-portable");
  put(std::string(kPortableRoot) + "\\app\\ChatGPT.exe", "");  // empty: refused
  fs::create_directories(machine_.host(std::string(kPortableRoot) + "\\app\\Codex.exe"));  // a folder
  EXPECT_FALSE(query(AiToolId::ChatGptCodex).installed);  // the MSIX query decides: nothing there

  // Once the candidate file is non-empty it is accepted; with no manifest there is no version.
  put(std::string(kPortableRoot) + "\\app\\ChatGPT.exe", "MZ");
  const auto info = query(AiToolId::ChatGptCodex);
  EXPECT_TRUE(info.installed);
  EXPECT_FALSE(info.version.has_value());
  EXPECT_EQ(info.launcher, std::string(kPortableRoot) + "\\app\\ChatGPT.exe");
}

TEST_F(Inventory, PortableMarkerWithoutLauncherLeavesItToThePackages) {
  put(std::string(kPortableRoot) + "\\.corvanta-portable");
  // The marker alone does not claim the tool, so the registered package supplies the install root.
  register_package("OpenAI.Codex", "26.1.2.0", "C:\\Apps\\Codex2", "app\\Codex.exe", {"app\\Codex.exe"});
  const auto info = query(AiToolId::ChatGptCodex);
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.install_root, "C:\\Apps\\Codex2");
}

TEST_F(Inventory, TheHighestCodexPackageVersionWins) {
  register_package("OpenAI.Codex", "26.1.10.0", "C:\\Apps\\Codex10", "app\\Codex.exe", {"app\\Codex.exe"});
  register_package("openai.codex", "26.1.2.0", "C:\\Apps\\Codex2", "app\\Codex.exe", {"app\\Codex.exe"});
  ASSERT_TRUE(store::set_status("OpenAI.Codex", {}, store::StatusProperty::VerifyIsOK, false).ok());
  const auto info = query(AiToolId::ChatGptCodex);
  EXPECT_TRUE(info.installed);  // an unverified signature alone is benign for Codex
  EXPECT_EQ(info.version, "26.1.10.0");
  EXPECT_EQ(info.install_root, "C:\\Apps\\Codex10");
  EXPECT_EQ(info.launcher, "C:\\Apps\\Codex10\\app\\Codex.exe");
}

TEST_F(Inventory, AManifestWithoutItsEntryFallsBackToTheCandidates) {
  // The manifest's entry is absent, so the candidate app\ChatGPT.exe is used and the miss is
  // logged once.
  register_package("OpenAI.Codex", "26.1.2.0", "C:\\Apps\\Codex", "app\\Missing.exe", {"app\\ChatGPT.exe"});
  const auto info = query(AiToolId::ChatGptCodex);
  EXPECT_EQ(info.launcher, "C:\\Apps\\Codex\\app\\ChatGPT.exe");
  EXPECT_EQ(log_.messages_starting("ai_tools inventory_manifest_entry_missing tool_id=ChatGptCodex "
                                   "manifest=C:\\Apps\\Codex\\AppxManifest.xml").size(), 1u);

  // A manifest that is not UTF-8 cannot be read as text.
  put("C:\\Apps\\Codex\\AppxManifest.xml", "<Package>\xFF</Package>");
  // 0xFF never occurs in UTF-8, so the rewritten manifest fails to read and the candidate is used
  // again.
  EXPECT_EQ(query(AiToolId::ChatGptCodex).launcher, "C:\\Apps\\Codex\\app\\ChatGPT.exe");
  EXPECT_EQ(log_.messages_starting("ai_tools inventory_manifest_read_failed tool_id=ChatGptCodex "
                                   "manifest=C:\\Apps\\Codex\\AppxManifest.xml "
                                   "error=stream did not contain valid UTF-8").size(), 1u);

  // No launcher at all still counts as installed.
  register_package("Claude", "1.0.0.0", "C:\\Apps\\Claude", "app\\Claude.exe", {});
  const auto claude = query(AiToolId::Claude);
  EXPECT_TRUE(claude.installed);
  EXPECT_FALSE(claude.launcher.has_value());
}

TEST_F(Inventory, AnUnhealthyClaudePackageLeadsToTheUninstallEntry) {
  register_package("Claude", "1.2.0.0", "C:\\Apps\\ClaudePkg", "app\\Claude.exe", {"app\\Claude.exe"});
  // A package in servicing is unhealthy and does not count; with no uninstall entry yet, the tool
  // is not installed.
  ASSERT_TRUE(store::set_status("Claude", {}, store::StatusProperty::Servicing, true).ok());
  EXPECT_FALSE(query(AiToolId::Claude).installed);
  EXPECT_EQ(log_.messages_starting("ai_tools inventory_package_unhealthy tool_id=Claude identity=Claude "
                                   "version=1.2.0.0 status_issues=Servicing=true").size(), 1u);

  // The display name is trimmed before matching, and the version comes from DisplayVersion.
  entry("AnthropicClaude", {{"DisplayName", " Claude "}, {"DisplayVersion", "0.9.3"},
                            {"InstallLocation", "C:\\Users\\User\\AppData\\Local\\AnthropicClaude"}});
  put("C:\\Users\\User\\AppData\\Local\\AnthropicClaude\\app\\Claude.exe");
  const auto info = query(AiToolId::Claude);
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.version, "0.9.3");
  EXPECT_EQ(info.launcher, "C:\\Users\\User\\AppData\\Local\\AnthropicClaude\\app\\Claude.exe");

  // Only DisplayName is overwritten; the entry keeps its location but is rejected as a mismatch.
  entry("AnthropicClaude", {{"DisplayName", "Claude Beta"}});
  EXPECT_FALSE(query(AiToolId::Claude).installed);
  EXPECT_EQ(log_.messages_starting("ai_tools uninstall_entry_mismatch tool_id=Claude "
                                   "subkey=AnthropicClaude display_name=Claude Beta").size(), 1u);
}

TEST_F(Inventory, OpenCodeEntries) {
  // This entry does not count, even though its executable exists.
  entry("OpenCodeDesktop", {{"DisplayName", "OpenCode Desktop"}, {"Publisher", "SST"},
                            {"DisplayIcon", "C:\\Apps\\Desktop\\OpenCode.exe"}});
  put("C:\\Apps\\Desktop\\OpenCode.exe");
  EXPECT_FALSE(query(AiToolId::OpenCode).installed);

  // DisplayIcon may be quoted and followed by an icon index after a comma; the path inside the
  // quotes is used.
  entry("opencode-old", {{"DisplayName", "opencode"}, {"Publisher", "Anyone"}, {"DisplayVersion", "1.9"},
                         {"DisplayIcon", "\"C:\\Apps\\Old\\OpenCode.exe\",0"}});
  entry("opencode-new", {{"DisplayName", "OpenCode 1.10"}, {"Publisher", "opencode"},
                         {"DisplayVersion", "1.10"}, {"DisplayIcon", "\"C:\\Apps\\OpenCode\\OpenCode.exe\",0"}});
  // This entry has the highest version but no executable, so it is skipped. Then 1.10 beats 1.9 as
  // numbers, and the root is the folder of the icon path.
  entry("opencode-missing", {{"DisplayName", "opencode"}, {"DisplayVersion", "9.0"},
                             {"DisplayIcon", "C:\\Apps\\Gone\\OpenCode.exe"}});
  put("C:\\Apps\\Old\\OpenCode.exe");
  put("C:\\Apps\\OpenCode\\OpenCode.exe");
  const auto info = query(AiToolId::OpenCode);
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.launcher, "C:\\Apps\\OpenCode\\OpenCode.exe");
  EXPECT_EQ(info.install_root, "C:\\Apps\\OpenCode");
  EXPECT_EQ(info.version, "1.10");
}

TEST_F(Inventory, HermesEntry) {
  // With no uninstall key at all, the query reports not installed and logs the key as unavailable.
  EXPECT_FALSE(query(AiToolId::Hermes).installed);
  EXPECT_EQ(log_.messages_starting("ai_tools uninstall_key_unavailable tool_id=Hermes").size(), 1u);
  // DisplayName alone is not enough: a publisher of Someone is a mismatch.
  entry("Hermes", {{"DisplayName", "Hermes"}, {"Publisher", "Someone"}});
  EXPECT_FALSE(query(AiToolId::Hermes).installed);
  EXPECT_EQ(log_.messages_starting("ai_tools uninstall_entry_mismatch tool_id=Hermes subkey=Hermes "
                                   "display_name=Hermes publisher=Someone").size(), 1u);
  // The relative InstallLocation is not used. The folder comes from the unquoted UninstallString
  // up to the executable, and DisplayName stays from the earlier call.
  entry("Hermes", {{"Publisher", "HERMES"}, {"DisplayVersion", "2.0.1"}, {"InstallLocation", "Hermes"},
                   {"UninstallString", "C:\\Program Files\\Hermes\\uninstall.exe /S"}});
  EXPECT_FALSE(query(AiToolId::Hermes).installed);
  EXPECT_EQ(log_.messages_starting("ai_tools registered_launcher_missing tool_id=Hermes "
                                   "install_root=C:\\Program Files\\Hermes").size(), 1u);
  // With the launcher present under that folder, the entry counts.
  put("C:\\Program Files\\Hermes\\Start-Hermes.exe");
  const auto info = query(AiToolId::Hermes);
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.version, "2.0.1");
  EXPECT_EQ(info.launcher, "C:\\Program Files\\Hermes\\Start-Hermes.exe");
}

TEST_F(Inventory, DsHarnessPicksTheGreatestVersionAndKeepsTheFirstOfEqualOnes) {
  // Display names match without regard to case and may carry a suffix. Folders come from
  // InstallLocation or from the quoted UninstallString.
  entry("dsh-a", {{"DisplayName", "DeepSeek Harness"}, {"DisplayVersion", "1.2"},
                  {"InstallLocation", "C:\\DSH\\A"}});
  entry("dsh-b", {{"DisplayName", "DeepSeek Harness Beta"}, {"DisplayVersion", "1.10"},
                  {"UninstallString", "\"C:\\DSH\\B\\uninst.exe\" /S"}});
  entry("dsh-c", {{"DisplayName", "deepseek harness"}, {"DisplayVersion", "1.10.0"},
                  {"InstallLocation", "C:\\DSH\\C"}});
  entry("dsh-d", {{"DisplayName", "DeepSeek Harness"}, {"DisplayVersion", "1.10"},
                  {"InstallLocation", "C:\\DSH\\D"}});
  entry("dsh-none", {{"DisplayName", "DeepSeek Harness"}});
  for (const char* folder : {"A", "B", "C", "D"}) {
    put(std::string("C:\\DSH\\") + folder + "\\DeepSeek Harness.exe");
  }
  // dsh-c has the greatest version, 1.10.0, but without its executable it is skipped and logged.
  fs::remove(machine_.host("C:\\DSH\\C\\DeepSeek Harness.exe"));
  const auto info = query(AiToolId::DsHarness);
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.install_root, "C:\\DSH\\B");
  EXPECT_EQ(info.version, "1.10");
  const auto candidates = log_.messages_starting("ai_tools ds_harness_candidate");
  // Candidates are logged in subkey order, and selected=true marks each one that becomes the best
  // so far. That is a first, then b at 1.10; d, at an equal 1.10, does not replace b.
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], "ai_tools ds_harness_candidate subkey=dsh-a version=1.2 "
                           "executable=C:\\DSH\\A\\DeepSeek Harness.exe selected=true");
  EXPECT_EQ(candidates[1], "ai_tools ds_harness_candidate subkey=dsh-b version=1.10 "
                           "executable=C:\\DSH\\B\\DeepSeek Harness.exe selected=true");
  EXPECT_EQ(candidates[2], "ai_tools ds_harness_candidate subkey=dsh-d version=1.10 "
                           "executable=C:\\DSH\\D\\DeepSeek Harness.exe selected=false");
  EXPECT_EQ(log_.messages_starting("ai_tools ds_harness_launcher_missing subkey=dsh-c").size(), 1u);
  // An entry with neither folder value is logged and left out.
  EXPECT_EQ(log_.messages_starting("ai_tools ds_harness_install_root_missing subkey=dsh-none "
                                   "display_name=DeepSeek Harness").size(), 1u);
  EXPECT_EQ(log_.messages_starting("ai_tools ds_harness_detected version=1.10 "
                                   "executable=C:\\DSH\\B\\DeepSeek Harness.exe").size(), 1u);
}

TEST_F(Inventory, AnUnavailablePackageManager) {
  // Activation failure fails each of these package-based queries with a retryable
  // INSTALLED_INFO_QUERY_FAILED; the cause shows only in the log, not in technical_detail.
  machine_.set("packages", {{"activation_error", "0x80040154"}});
  for (AiToolId tool : {AiToolId::ChatGptCodex, AiToolId::Claude, AiToolId::Gemini}) {
    auto info = query_installed(tool);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().code, "INSTALLED_INFO_QUERY_FAILED");
    EXPECT_EQ(info.error().kind, AiToolsErrorKind::InstalledInfoQueryFailed);
    EXPECT_TRUE(info.error().retryable);
    EXPECT_FALSE(info.error().technical_detail.has_value());
  }
  const auto failed = log_.messages_starting("ai_tools installer_inventory_query_failed");
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_TRUE(failed[0].starts_with("ai_tools installer_inventory_query_failed tool_id=ChatGptCodex "
                                    "error=activate PackageManager: "));
  // Tools found through uninstall entries do not use the package manager and still answer, as not
  // installed.
  for (AiToolId tool : {AiToolId::OpenCode, AiToolId::Hermes, AiToolId::DsHarness}) {
    auto info = query_installed(tool);
    ASSERT_TRUE(info.ok());
    EXPECT_FALSE(info->installed);
  }
  // Activation now works but enumeration fails, and the query fails the same way.
  machine_.set("packages", {{"find_error", "0x80004005"}});
  auto listing = query_installed(AiToolId::Claude);
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(log_.messages_starting("ai_tools installer_inventory_query_failed tool_id=Claude "
                                   "error=enumerate current-user packages: ").size(), 1u);
}

TEST_F(Inventory, PackageReadFailures) {
  // Claude comes first in the listing: its Id cannot be read, so it is passed over.
  register_package("Claude", "1.0.0.0", "C:\\Apps\\Claude", "app\\Claude.exe", {"app\\Claude.exe"});
  register_package("OpenAI.Codex", "26.1.2.0", "C:\\Apps\\Codex", "app\\Codex.exe", {"app\\Codex.exe"});
  // Each fault names a package and the property whose read fails.
  machine_.set("packages", {{"read_faults", {{"Claude", {{"Id", 5}}},
                                             {"OpenAI.Codex", {{"InstalledLocation", "0x80004005"}}}}}});
  // The unreadable Id only skips its package, but an unreadable install location fails the whole
  // query.
  auto codex = query_installed(AiToolId::ChatGptCodex);
  ASSERT_FALSE(codex.ok());
  EXPECT_EQ(log_.messages_starting("ai_tools inventory_package_id_failed error=").size(), 1u);
  EXPECT_EQ(log_.messages_starting("ai_tools installer_inventory_query_failed tool_id=ChatGptCodex "
                                   "error=read OpenAI.Codex install location: ").size(), 1u);

  // This replaces the faults, so only the status read fails. That failure is logged and leaves the
  // tool not installed instead of failing the query.
  machine_.set("packages", {{"read_faults", {{"OpenAI.Codex", {{"Status", 5}}}}}});
  EXPECT_FALSE(query(AiToolId::ChatGptCodex).installed);
  EXPECT_EQ(log_.messages_starting("ai_tools inventory_package_status_probe_failed tool_id=ChatGptCodex "
                                   "identity=OpenAI.Codex error=read package status: ").size(), 1u);
  // None of these tools has a package or an entry on this machine.
  for (AiToolId tool : {AiToolId::Gemini, AiToolId::OpenClaw, AiToolId::Pi, AiToolId::WorkBuddy,
                        AiToolId::QwenWork, AiToolId::DoubaoWork}) {
    EXPECT_FALSE(query(tool).installed);
  }
}

TEST(InventoryPaths, SafeRelativePaths) {
  // Dot segments and doubled separators drop out, and forward slashes become backslashes.
  EXPECT_EQ(msix::relative_entry_path("app/./Codex.exe"), "app\\Codex.exe");
  EXPECT_EQ(msix::relative_entry_path("app\\\\Codex.exe"), "app\\Codex.exe");
  for (const char* bad : {"", ".", "\\app\\x.exe", "/x", "C:\\x.exe", "C:x.exe", "..\\x.exe",
                          "app\\..\\..\\x.exe", "\\\\?\\C:\\x.exe"}) {
    EXPECT_FALSE(msix::relative_entry_path(bad).has_value()) << bad;
  }
}

TEST(InventoryPaths, VersionParts) {
  using Parts = std::vector<uint64_t>;
  EXPECT_EQ(uninstall::parse_version_parts("1.10"), (Parts{1, 10}));
  // A leading + is accepted. An empty or non-numeric part reads as 0, and so does a number too
  // large for uint64.
  EXPECT_EQ(uninstall::parse_version_parts("+2..x.99999999999999999999"), (Parts{2, 0, 0, 0}));
  EXPECT_EQ(uninstall::parse_version_parts(std::nullopt), Parts{});
  // Parts compare as vectors, element by element: 2 < 10, and a shorter equal prefix is lower, so
  // 1.2 < 1.2.0.
  EXPECT_LT(uninstall::parse_version_parts("1.2"), uninstall::parse_version_parts("1.10"));
  EXPECT_LT(uninstall::parse_version_parts("1.2"), uninstall::parse_version_parts("1.2.0"));
  // A missing version gives no parts and sorts below any version.
  EXPECT_LT(uninstall::parse_version_parts(std::nullopt), uninstall::parse_version_parts("0"));
}

TEST_F(Inventory, UninstallEntryFolders) {
  const reg::KeyPath key{reg::Root::CurrentUser, std::string(uninstall::kUninstallPath) + "\\Tool"};
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    std::optional<std::string> folder;
  };
  fs::create_directories(machine_.host("C:\\Tools\\Existing"));
  // An existing InstallLocation wins. An empty, absent or missing-folder one falls back to the
  // UninstallString's folder, found up to the .exe, .cmd or .BAT name, quoted or not. Empty
  // quotes, a bare file name or no values give nullopt.
  const std::vector<Case> cases = {
      {{{"InstallLocation", "C:\\Tools\\Existing"}, {"UninstallString", "C:\\Other\\u.exe"}}, "C:\\Tools\\Existing"},
      {{{"InstallLocation", ""}, {"UninstallString", "C:\\Program Files\\Tool\\uninstall.exe /S"}},
       "C:\\Program Files\\Tool"},
      {{{"InstallLocation", "C:\\Tools\\Missing"}, {"UninstallString", "\"C:\\Tool Dir\\un.cmd\" /x"}},
       "C:\\Tool Dir"},
      {{{"UninstallString", "C:\\Tool\\remove.BAT --quiet"}}, "C:\\Tool"},
      {{{"UninstallString", "\"\" /S"}}, std::nullopt},
      {{{"UninstallString", "uninstall.exe /S"}}, std::nullopt},
      {{}, std::nullopt},
  };
  // The key is deleted before each case so no value of an earlier case remains; the result of the
  // deletion is ignored.
  for (const Case& c : cases) {
    (void)reg::delete_tree(key);
    entry("Tool", c.values);
    EXPECT_EQ(uninstall::resolve_uninstall_entry(key), c.folder);
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::inventory
