// The installed check of a Claude whose package is registered: the install counts only when the
// record of a finished route names a runtime folder that holds claude.exe and Git answers.
#include "ai_tools/ai_tool_helper/product_steps.h"
#include "route_fixture.h"
#include "support/msix_builder.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace fs = std::filesystem;
namespace store = platform::package_store;
constexpr const char* kVersions = "C:\\Users\\User\\AppData\\Local\\Claude-3p\\claude-code";
constexpr const char* kPackageFolder = "C:\\Program Files\\WindowsApps\\Claude";

class ClaudeInstalledCheckTest : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    store::Registration claude;
    claude.name = "Claude";
    claude.version = *store::parse_version("1.0.3218.0");
    claude.install_location = kPackageFolder;
    ASSERT_TRUE(store::add_registration(claude));
    put(std::string(kPackageFolder) + "\\AppxManifest.xml",
        knt::test::appx_manifest({.name = "Claude", .version = "1.0.3218.0", .executable = "app\\Claude.exe"}));
    put(std::string(kPackageFolder) + "\\app\\Claude.exe", "MZ");
  }
  void put(const std::string& windows_path, std::string_view bytes) {
    const fs::path host = machine_.host(windows_path);
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }
  // True when the check says installed; else what it logged as missing.
  std::string check() {
    const std::string_view prefix = "corvanta_helper claude_install_unfinished missing=";
    const size_t before = log_.messages_starting(prefix).size();
    ai_tool_helper::ProductSteps steps;
    auto info = steps.query_installed(AiToolId::Claude);
    EXPECT_TRUE(info) << info.error().message;
    if (info && info->installed) return "installed";
    const auto lines = log_.messages_starting(prefix);
    return lines.size() > before ? lines.back() : "not installed, nothing logged";
  }
};

TEST_F(ClaudeInstalledCheckTest, OnlyTheRecordedRuntimeFinishesTheInstall) {
  put_git_on_path();
  struct Row {
    const char* what;
    std::optional<std::string> record;  // the record's bytes; nullopt: no record
    const char* runtime;                // the version folder that holds claude.exe
    const char* expected;
  };
  const char* const kMissingRuntime = "corvanta_helper claude_install_unfinished missing=runtime";
  const Row rows[] = {
      {"the record names the runtime in place", "2.1.30\n", "2.1.30", "installed"},
      {"an older runtime without a record", std::nullopt, "2.1.29", kMissingRuntime},
      {"the record names a runtime that is not there", "2.1.30\n", "2.1.29", kMissingRuntime},
      {"a record cut short", "2.1.30", "2.1.30", kMissingRuntime},
      {"a record that leaves the folder", "..\\claude-code\\2.1.30\n", "2.1.30", kMissingRuntime},
      {"a record naming a copy in progress", ".lumivane-runtime-1-1\n", ".lumivane-runtime-1-1",
       kMissingRuntime},
  };
  for (const Row& row : rows) {
    fs::remove_all(machine_.host(kVersions));
    put(std::string(kVersions) + "\\" + row.runtime + "\\claude.exe", "claude");
    if (row.record) put(std::string(kVersions) + "\\.lumivane-installed", *row.record);
    EXPECT_EQ(check(), row.expected) << row.what;
  }
}

TEST_F(ClaudeInstalledCheckTest, GitMustAnswerToo) {
  put(std::string(kVersions) + "\\2.1.30\\claude.exe", "claude");
  put(std::string(kVersions) + "\\.lumivane-installed", "2.1.30\n");
  EXPECT_EQ(check(), "corvanta_helper claude_install_unfinished missing=git");
  put_git_on_path();
  EXPECT_EQ(check(), "installed");
}

// The route removes the record before it changes the machine and writes it at its end.
TEST_F(ClaudeInstalledCheckTest, TheRouteReplacesTheRecordOfAnEarlierInstall) {
  put(std::string(kVersions) + "\\2.1.29\\claude.exe", "claude");
  put(std::string(kVersions) + "\\.lumivane-installed", "2.1.29\n");
  ASSERT_TRUE(forget_finished_install());
  EXPECT_FALSE(fs::exists(machine_.host(std::string(kVersions) + "\\.lumivane-installed")));
  ASSERT_TRUE(forget_finished_install());  // nothing to remove
  ASSERT_TRUE(record_finished_install("2.1.30"));
  EXPECT_EQ(read(std::string(kVersions) + "\\.lumivane-installed"), "2.1.30\n");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
