// A fresh silent install from start to end: KNTInstaller downloaded as Setup_29501_tAb12.exe and
// run with /InstallSlience true installs the product from its own resources, runs the AI-tool
// helper, reports the install and tells the listener window.
#include <ctime>

#include <gmock/gmock.h>

#include "e2e_fixture.h"
#include "platform/firewall.h"
#include "platform/shell_folders.h"
#include "platform/shortcuts.h"
#include "support/install_rows.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace knt::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// "?" in place of a folder that cannot be resolved makes the shortcut load fail instead of
// throwing.
std::string special(int csidl) { return platform::shell::special_folder(csidl).value_or("?"); }

// The conversion report's production host, served on 127.0.0.1 through the machine's route and
// trusted through the machine's certificates.
constexpr const char* kConversionHost = "ocpc.corvanta.com";

// SetUp writes the test CA before machine.json names it as trusted, and starts the server before
// connect_to needs its port. The route then sends kConversionHost:443 to the local TLS server,
// which answers every request with 200 and "{}".
class FreshInstallTest : public E2eTest {
 protected:
  void SetUp() override {
    ca_.write_certificate(machine_.root() / "certs" / "test-ca.pem");
    server_ = std::make_unique<knt::test::TlsServer>(
        ca_.issue_server({kConversionHost}), [](const knt::test::HttpRequest&) {
          return knt::test::HttpResponse{200, "OK", {{"Content-Type", "application/json"}}, "{}"};
        });
    machine_.set("trusted_certificates", nlohmann::json::array({"certs/test-ca.pem"}));
    machine_.set("connect_to",
                 nlohmann::json::array({std::string(kConversionHost) + ":443:127.0.0.1:" +
                                        std::to_string(server_->port())}));
    // The helper ends with 0 unless a test plans otherwise.
    plan_helper_success();
  }

  knt::test::TestCa ca_;
  // Keeps the requests it served, which the tests count and inspect.
  std::unique_ptr<knt::test::TlsServer> server_;
};

// The file name's parts reappear in the expectations: 29501 as stat_unionid and Ab12 as the
// report's shortId.
TEST_F(FreshInstallTest, InstallsTheProductRunsTheHelperAndEndsWithZero) {
  // On failure the debug log is printed for diagnosis.
  ASSERT_EQ(install_silently("Setup_29501_tAb12.exe"), 0u) << debug_log();
  const std::string f = default_folder();

  // The install folder: the payload without the certificate file, and the uninstaller's chunks
  // byte for byte as the installer carries them.
  std::vector<std::string> names;
  // directory_iterator gives no order, so the names are sorted before they are compared.
  for (const auto& entry : fs::directory_iterator(host(f))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("Corvanta-host.exe", "Corvanta.exe", "Uninst.dar0", "Uninst.dar1",
                                 "Uninstall.exe", "pqstat.dll", "quillop.dll", "udp_pq.dll"));
  EXPECT_EQ(read_bytes(host(f + "\\Uninst.dar0")),
            read_bytes(fs::path(KNT_LUA_SCRIPTS_DIR) / "GLOBAL_VAR.LUAC"));
  EXPECT_EQ(read_bytes(host(f + "\\Uninst.dar1")),
            read_bytes(fs::path(KNT_LUA_SCRIPTS_DIR) / "UNINSTSCRIPT.LUAC"));

  const auto lm = reg::Root::LocalMachine;
  const auto rows = knt::test::expected_install_rows(f, std::nullopt);
  // Each expected row is read in the 32-bit view through value, and both its type and its data
  // must match.
  for (const auto& row : rows) {
    auto found = value(row.root, row.key, row.name);
    ASSERT_TRUE(found) << row.key << "\\" << row.name;
    EXPECT_EQ(found->type, row.expected.type) << row.name;
    EXPECT_EQ(found->data, row.expected.data) << row.name;
  }
  EXPECT_TRUE(text_value(lm, kUninstallKey, "Publisher"));
  // The installer is a 32-bit program: its HKLM rows are under WOW6432Node.
  EXPECT_TRUE(reg::key_exists({lm, "SOFTWARE\\WOW6432Node\\Corvanta"}, reg::View::Native64).value_or(false));
  EXPECT_FALSE(reg::key_exists({lm, "SOFTWARE\\Corvanta"}, reg::View::Native64).value_or(true));

  auto desktop = platform::shortcuts::load_link(special(platform::shell::kCsidlDesktopDirectory) +
                                                "\\Corvanta.lnk");
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->target, f + "\\Corvanta.exe");
  const std::string menu = special(platform::shell::kCsidlCommonPrograms) + "\\Corvanta\\";
  auto start = platform::shortcuts::load_link(menu + "Corvanta.lnk");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->arguments, "/menu");
  auto uninstall = platform::shortcuts::load_link(menu + "卸载Corvanta.lnk");
  ASSERT_TRUE(uninstall);
  EXPECT_EQ(uninstall->target, f + "\\Uninstall.exe");

  auto rules = platform::firewall::rules({.name = "Corvanta"});
  ASSERT_TRUE(rules);
  std::vector<std::string> seen;
  for (const auto& rule : *rules) {
    seen.push_back(platform::firewall::direction_name(rule.direction) + " " + rule.program + " " +
                   rule.protocol + " " + rule.profiles + " " +
                   platform::firewall::action_name(rule.action));
  }
  // ElementsAreArray also checks the order of the rules as listed.
  EXPECT_THAT(seen, ElementsAreArray({
                        "In " + f + "\\Corvanta.exe TCP Private,Public Allow",
                        "In " + f + "\\Corvanta.exe UDP Private,Public Allow",
                        "Out " + f + "\\Corvanta.exe Any Private,Public Allow",
                        "In " + f + "\\Corvanta-host.exe TCP Private,Public Allow",
                        "In " + f + "\\Corvanta-host.exe UDP Private,Public Allow",
                        "Out " + f + "\\Corvanta-host.exe Any Private,Public Allow",
                    }));

  // The statistics calls must arrive in exactly this order.
  EXPECT_THAT(calls("pqstat.dll"),
              ElementsAre("stat_unionid(29501)", "stat_appid(50)", "stat_level(2)",
                          "stat_version_ex(1, 0, 0, 36)", "stat_install_addr(\"stat.corvanta.com\", 8100)",
                          "stat_init()", "stat_install(1)",
                          "stat_http_post(\"http://stat.corvanta.com/api/InstallStat\", null, 0, 1)",
                          "stat_close(50)"));
  // Exactly one conversion report, and its body must match the expected text exactly.
  ASSERT_EQ(server_->requests().size(), 1u);
  const knt::test::HttpRequest report = server_->requests()[0];
  EXPECT_EQ(report.method, "POST");
  EXPECT_EQ(report.target, "/ocpc/sendWithShorid");
  EXPECT_EQ(report.body, "{\"project\": \"Corvanta_Ocpc\",\"shortId\": \"Ab12\",\"newType\": 4}");

  // The helper ran once; the product backed up the tool configurations and set up the shortcut.
  EXPECT_EQ(calls("corvanta_helper.exe").size(), 1u);
  // The product is started twice, once for each mode it records.
  EXPECT_THAT(calls("Corvanta.exe"),
              ElementsAre("backup-ai-tool-configs(\"--backup-ai-tool-configs\")",
                          "setup-ai-tool-shortcut(\"--setup-ai-tool-shortcut\", \"chatgpt_codex\")"));
  // kInstallOkMessage (3014) must be among the listener's messages.
  EXPECT_THAT(listener_messages(), Contains(kInstallOkMessage));

  const std::string log = install_log();
  EXPECT_THAT(log, HasSubstr("script_version:1.0.11.18"));
  EXPECT_THAT(log, HasSubstr("add_firewall_rule end"));
  EXPECT_THAT(log, HasSubstr("[installmgr "));
  EXPECT_THAT(log, HasSubstr("[aitoolinstall "));
  // Any box shown would be written to dialogs.log.
  EXPECT_EQ(dialogs_log(), "") << "a silent run shows no box";
}

TEST_F(FreshInstallTest, TheStartMarkerStartsTheProductForTheCodexInstall) {
  ASSERT_EQ(install_silently("Setup@st.exe"), 0u);
  // The product records its calls after the installer has ended, so this polls for up to a minute
  // until three calls have arrived.
  const auto product = await_calls("Corvanta.exe", 3);
  EXPECT_THAT(product, Contains("start(\"install_codex\")"));
  // This name carries no short id, so the server must receive nothing.
  EXPECT_TRUE(server_->requests().empty()) << "no short id, no conversion report";
}

}  // namespace
}  // namespace knt::e2e
