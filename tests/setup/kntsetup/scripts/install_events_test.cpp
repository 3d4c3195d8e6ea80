// The install script's events from start-up to completion on a scratch machine: the payload and
// the scripts for the uninstaller in the install folder, the registry rows, shortcuts, autostart,
// firewall rules, the statistics library's calls and the conversion report.
#include <ctime>

#include <gmock/gmock.h>

#include "platform/firewall.h"
#include "platform/shell_folders.h"
#include "platform/shortcuts.h"
#include "script_fixture.h"
#include "support/install_rows.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace kntsetup::scripts::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A text as the call record shows it (JSON).
std::string q(const std::string& text) { return nlohmann::json(text).dump(); }

// Resolves a CSIDL to its folder path. A folder that does not resolve gives "?", so paths built
// from it name nothing and the shortcut checks fail instead of throwing.
std::string special(int csidl) { return platform::shell::special_folder(csidl).value_or("?"); }

// server_ stays null unless serve_conversion_host runs, so only tests that call it may read
// server_->requests().
class InstallEventsTest : public ScriptFixture {
 protected:
  // The conversion report's host served by `server_` on 127.0.0.1, its CA trusted by the machine.
  void serve_conversion_host() {
    const std::string url = global_text("global_sem_PostURL");
    const std::string rest = url.substr(url.find("://") + 3);
    std::string host = rest.substr(0, rest.find('/'));
    std::string port = "443";
    if (auto colon = host.find(':'); colon != std::string::npos) {
      port = host.substr(colon + 1);
      host.resize(colon);
    }
    // The CA certificate is written into the machine root and listed as trusted, so the script
    // accepts the server certificate issued below for that host.
    ca_.write_certificate(machine_.root() / "certs" / "test-ca.pem");
    machine_.set("trusted_certificates", nlohmann::json::array({"certs/test-ca.pem"}));
    // The server answers every request with 200 and an empty JSON object, and records each request
    // for the test to inspect.
    server_ = std::make_unique<knt::test::TlsServer>(
        ca_.issue_server({host}), [](const knt::test::HttpRequest&) {
          return knt::test::HttpResponse{200, "OK", {{"Content-Type", "application/json"}}, "{}"};
        });
    machine_.set("connect_to", nlohmann::json::array({host + ":" + port + ":127.0.0.1:" +
                                                      std::to_string(server_->port())}));
  }

  // This is the default install folder that BeforeInit picks on a fresh machine.
  std::string folder() { return expand("%LOCALAPPDATA%") + "\\Programs\\Corvanta"; }

  knt::test::TestCa ca_;
  std::unique_ptr<knt::test::TlsServer> server_;
};

TEST_F(InstallEventsTest, ASilentInstallLeavesTheProductInTheMachine) {
  // The name carries union id 29501 and short id Ab12 after the "t". Both come back below, in
  // stat_unionid and in the report body.
  set_program("Setup_29501_tAb12.exe");
  load_install_script();
  // This must run before install(), so the report the script sends at completion reaches the local
  // server.
  serve_conversion_host();
  install();
  const std::string f = folder();

  for (const char* name : {"Corvanta.exe", "Corvanta-host.exe", "Uninstall.exe", "pqstat.dll",
                           "quillop.dll", "udp_pq.dll"}) {
    EXPECT_TRUE(exists(f + "\\" + name)) << name;
  }
  EXPECT_FALSE(exists(f + "\\http.cer")) << "the certificate file is removed once imported";
  // The two compiled Lua resources are copied into the install folder unchanged as Uninst.dar0 and
  // Uninst.dar1.
  EXPECT_EQ(read_bytes(host(f + "\\Uninst.dar0")), resource_bytes("LUA", "GLOBAL_VAR.LUAC"));
  EXPECT_EQ(read_bytes(host(f + "\\Uninst.dar1")), resource_bytes("LUA", "UNINSTSCRIPT.LUAC"));
  // No log folder is made unless global_create_log_folder is set, as the closed-options test
  // shows.
  EXPECT_FALSE(exists(f + "\\log"));

  const auto lm = reg::Root::LocalMachine;
  // Each expected row is checked for presence, type and data. ASSERT stops at the first missing
  // row, so later rows go unchecked.
  const auto rows = knt::test::expected_install_rows(f, global_text("global_company_name"));
  for (const auto& row : rows) {
    auto found = value(row.root, row.key, row.name);
    ASSERT_TRUE(found) << row.key << "\\" << row.name;
    EXPECT_EQ(found->type, row.expected.type) << row.name;
    EXPECT_EQ(found->data, row.expected.data) << row.name;
  }
  // The 32-bit installer's HKLM rows live under WOW6432Node.
  EXPECT_TRUE(reg::query_value({lm, "SOFTWARE\\WOW6432Node\\Corvanta"}, "AppPath",
                               reg::View::Native64));

  // The desktop shortcut sits in the desktop directory. The Start menu ones sit in a Corvanta
  // folder under the common programs folder, and the program shortcut there passes "/menu".
  auto desktop = platform::shortcuts::load_link(special(platform::shell::kCsidlDesktopDirectory) +
                                                "\\Corvanta.lnk");
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->target, f + "\\Corvanta.exe");
  const std::string menu = special(platform::shell::kCsidlCommonPrograms) + "\\Corvanta\\";
  auto start = platform::shortcuts::load_link(menu + "Corvanta.lnk");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->target, f + "\\Corvanta.exe");
  EXPECT_EQ(start->arguments, "/menu");
  // The uninstall shortcut's file name is the literal text shown, prefix included, and must match
  // exactly.
  auto uninstall = platform::shortcuts::load_link(menu + "卸载Corvanta.lnk");
  ASSERT_TRUE(uninstall);
  EXPECT_EQ(uninstall->target, f + "\\Uninstall.exe");

  // The recorded calls are in call order, with each text argument written as JSON. The certificate
  // is imported from http.cer, which the install then deletes, hence the missing-file check above.
  EXPECT_THAT(calls("quillop.dll"),
              ElementsAre("ImportCertificate(" + q(f + "\\http.cer") + ")",
                          "AllowAccountPrivilege(" + q(f) + ")",
                          "CreateDesktopShortcut(" + q(f + "\\Corvanta.exe") +
                              ", \"CorvantaWnd\", \"Corvanta\")"));

  const std::string stat_host = global_text("global_udp_install_uninstall_url");
  const std::string post_url = global_text("global_install_PostURL");
  EXPECT_THAT(calls("pqstat.dll"),
              ElementsAre("stat_unionid(29501)", "stat_appid(50)", "stat_level(2)",
                          "stat_version_ex(1, 0, 0, 36)",
                          "stat_install_addr(" + q(stat_host) + ", 8100)", "stat_init()",
                          "stat_install(1)", "stat_http_post(" + q(post_url) + ", null, 0, 1)",
                          "stat_close(50)"));

  // Exactly one request arrives: the conversion report POST, carrying the project, the short id
  // Ab12 taken from the file name, and newType 4.
  ASSERT_EQ(server_->requests().size(), 1u);
  const knt::test::HttpRequest report = server_->requests()[0];
  EXPECT_EQ(report.method, "POST");
  EXPECT_EQ(report.target, "/ocpc/sendWithShorid");
  EXPECT_EQ(report.body, "{\"project\": \"Corvanta_Ocpc\",\"shortId\": \"Ab12\",\"newType\": 4}");
  EXPECT_THAT(debug_log(), HasSubstr("KNTSE_OnInstall_8"));
}

TEST_F(InstallEventsTest, FirewallRulesAllowBothProgramsInAndOut) {
  load_install_script();
  install();
  const std::string f = folder();
  // Rules are filtered by the name Corvanta. Each program gets three rules in this order: inbound
  // TCP, inbound UDP and outbound on any protocol, all on the Private and Public profiles.
  auto rules = platform::firewall::rules({.name = "Corvanta"});
  ASSERT_TRUE(rules);
  std::vector<std::string> seen;
  for (const auto& rule : *rules) {
    seen.push_back(platform::firewall::direction_name(rule.direction) + " " + rule.program + " " +
                   rule.protocol + " " + rule.profiles + " " +
                   platform::firewall::action_name(rule.action));
  }
  EXPECT_THAT(seen, ElementsAreArray({
                        "In " + f + "\\Corvanta.exe TCP Private,Public Allow",
                        "In " + f + "\\Corvanta.exe UDP Private,Public Allow",
                        "Out " + f + "\\Corvanta.exe Any Private,Public Allow",
                        "In " + f + "\\Corvanta-host.exe TCP Private,Public Allow",
                        "In " + f + "\\Corvanta-host.exe UDP Private,Public Allow",
                        "Out " + f + "\\Corvanta-host.exe Any Private,Public Allow",
                    }));
}

TEST_F(InstallEventsTest, AnInstallOverAnEarlierOneKeepsItsUnionIdAndReportsACoverInstall) {
  // The earlier install's union id 29540 sits in both hives; the 29501 in the file name must not
  // replace it.
  set_value(reg::Root::CurrentUser, kProductKey, "UnionId", reg::Value::dword(29540));
  set_value(reg::Root::LocalMachine, kProductKey, "UnionId", reg::Value::dword(29540));
  set_program("Setup_29501_x.exe");
  load_install_script();
  install();
  EXPECT_EQ(dword_value(reg::Root::CurrentUser, kProductKey, "UnionId"), 29540u);
  EXPECT_EQ(dword_value(reg::Root::LocalMachine, kProductKey, "UnionId"), 29540u);
  const auto stats = calls("pqstat.dll");
  ASSERT_FALSE(stats.empty());
  // The kept union id is the first statistics call, and stat_install(3) marks the covering install
  // where a fresh one gives 1.
  EXPECT_EQ(stats.front(), "stat_unionid(29540)");
  EXPECT_THAT(stats, ::testing::Contains("stat_install(3)"));
  EXPECT_THAT(debug_log(), HasSubstr("cover install!!!"));
  // No short id in the name: no report, and the SemID row is empty.
  EXPECT_EQ(text_value(reg::Root::CurrentUser, kProductKey, "SemID"), "");
}

TEST_F(InstallEventsTest, ClosedOptionsWriteNoShortcutsAndRemoveTheAutostartValue) {
  // A stale autostart value that the closed option must delete.
  set_value(reg::Root::CurrentUser, kRunKey, "Corvanta", reg::Value::string("old"));
  // "@st" makes the run silent, and the other markers close the options checked below; the markers
  // only act in silent runs. The number after "-" gives the OEM union id.
  set_program("Corvanta_Setup-31234@st@dtc@smc@swc.exe");
  // The extra Lua text runs with the script before any event fires; here it makes the install
  // create the log folder.
  load_install_script("global_create_log_folder = true");
  install();
  const std::string f = folder();
  EXPECT_FALSE(exists(special(platform::shell::kCsidlDesktopDirectory) + "\\Corvanta.lnk"));
  EXPECT_FALSE(exists(special(platform::shell::kCsidlCommonPrograms) + "\\Corvanta"));
  // The Start menu choice is recorded as 0 in the product key, and no Start menu folder is made.
  EXPECT_EQ(dword_value(reg::Root::CurrentUser, kProductKey, "StartMenuShortcutChk"), 0u);
  EXPECT_FALSE(value(reg::Root::CurrentUser, kRunKey, "Corvanta"));
  EXPECT_TRUE(std::filesystem::is_directory(host(f + "\\log")));
  // The number after "-" in the package name is the OEM union id.
  EXPECT_EQ(dword_value(reg::Root::CurrentUser, kProductKey, "OEMUnionId"), 31234u);
}

TEST_F(InstallEventsTest, ConfiguredRowsAndTheMerchantIdAreWritten) {
  // A row of global_custom_reg_list gives root, key, value name, type and data, with a sixth field
  // true here. This one writes DWORD 5 under HKCU.
  load_install_script(
      "global_merchant_id = 'M-7' "
      "global_custom_reg_list = {{'HKCU', 'SOFTWARE\\\\Corvanta\\\\Extra', 'Flag', 'REG_DWORD', 5, true}}");
  install();
  EXPECT_EQ(text_value(reg::Root::CurrentUser, kProductKey, "MerchantID"), "M-7");
  EXPECT_EQ(dword_value(reg::Root::CurrentUser, "SOFTWARE\\Corvanta\\Extra", "Flag"), 5u);
}

TEST_F(InstallEventsTest, TheConversionReportEscapesItsShortId) {
  // The short id comes from outside (the file name); here it holds a quote.
  set_program("Setup_29501_tA\"b}c.exe");
  load_install_script();
  serve_conversion_host();
  install();
  ASSERT_EQ(server_->requests().size(), 1u);
  const std::string body = server_->requests()[0].body;
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << body;
  EXPECT_EQ(parsed.value("shortId", ""), "A\"b}c");
  EXPECT_EQ(parsed.size(), 3u);
}

TEST_F(InstallEventsTest, AMissingStatisticsLibraryLeavesTheStatisticsOut) {
  load_install_script();
  // Events are fired one by one, so pqstat.dll can be deleted after extraction in OnInstall and
  // before BeforeComplete tries to load it.
  fire("KNTSE_BeforeInit");
  // Run executes Lua and returns its result as text. Here it sets silent mode and InstallPath, as
  // the window would before BeforeInstall.
  ASSERT_EQ(Run("global_ss_install = true InstallPath = global_install_path return 1"), "1");
  fire("KNTSE_BeforeInstall");
  fire("KNTSE_OnInstall");
  std::filesystem::remove(host(folder() + "\\pqstat.dll"));
  fire("KNTSE_BeforeComplete");
  // With the library gone, no statistics call is recorded, the failed load is logged, and the
  // event still returns normally.
  EXPECT_TRUE(calls("pqstat.dll").empty());
  EXPECT_THAT(debug_log(), HasSubstr("LoadLibrary " + folder() + "\\pqstat.dll failed"));
}

TEST_F(InstallEventsTest, AFailedStatInitStopsTheReport) {
  // Configures pqstat to return 0 from stat_init, which the script takes as failure.
  machine_.set("standins", {{"pqstat", {{"init_result", 0}}}});
  load_install_script();
  install();
  const auto stats = calls("pqstat.dll");
  ASSERT_FALSE(stats.empty());
  // stat_init is the last call: neither stat_install nor stat_close follows the failure.
  EXPECT_EQ(stats.back(), "stat_init()");
  EXPECT_THAT(debug_log(), HasSubstr("stat_init failed!"));
}

}  // namespace
}  // namespace kntsetup::scripts::test
