// AddPackageAsync on the simulated machine: the package is read as a ZIP, checked against the
// machine, installed and registered on the operation's own thread, with progress and a result;
// and each deployment fault a machine can be given.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/thread.h"
#include "support/deployment_outcome.h"
#include "support/fake_clock.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"

namespace {

namespace store = platform::package_store;
namespace pkg = platform::packages;
using knt::test::MsixLayout;
using knt::test::ScratchMachine;

constexpr const char* kPackage = "C:\\Users\\User\\Downloads\\Codex.msix";

using knt::test::Outcome;

Outcome deploy(const std::string& path = kPackage) { return knt::test::deploy(path); }

// `text` with the first `what` replaced by `with`.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

class Deployment : public ::testing::Test {
 protected:
  void write(const MsixLayout& layout = {}) { knt::test::write_msix(machine_.host(kPackage), layout); }
  std::vector<store::Registration> registered() { return store::registrations().value_or({}); }

  ScratchMachine machine_;
};

TEST_F(Deployment, RegistersThePackageAndInstallsItsFiles) {
  write();
  const Outcome outcome = deploy();
  EXPECT_EQ(outcome.status, pkg::AsyncStatus::Completed);
  EXPECT_EQ(outcome.result.extended_error_code, 0);
  EXPECT_EQ(outcome.result.activity_id.size(), 38u);
  EXPECT_EQ(outcome.progress, (std::vector<uint32_t>{0, 25, 50, 75, 100}));
  for (const auto& name : outcome.progress_threads) EXPECT_EQ(name, "pkg-deploy");

  const auto rows = registered();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "OpenAI.Codex");
  EXPECT_EQ(rows[0].version.text(), "26.1.2.0");
  EXPECT_EQ(rows[0].publisher, "CN=OpenAI Test");
  std::ifstream program(machine_.host(rows[0].install_location + "\\app\\Codex.exe"));
  EXPECT_TRUE(program.good());
  EXPECT_TRUE(std::filesystem::exists(machine_.host(rows[0].install_location + "\\AppxManifest.xml")));

  // An update replaces the older registration; a downgrade is refused.
  write({.version = "26.1.10.0"});
  EXPECT_EQ(deploy().status, pkg::AsyncStatus::Completed);
  ASSERT_EQ(registered().size(), 1u);
  EXPECT_EQ(registered()[0].version.text(), "26.1.10.0");
  write({.version = "26.1.9.0"});
  EXPECT_EQ(deploy().error_code, platform::hresult::from_win32(pkg::kInstallPackageDowngrade));
}

TEST_F(Deployment, ChecksThePackageAgainstTheMachine) {
  struct Case {
    const char* what;
    MsixLayout layout;
    uint32_t win32;
  };
  const std::vector<Case> cases = {
      {"arm64 package on an x64 machine", {.architecture = "arm64"}, pkg::kInstallWrongProcessorArchitecture},
      {"missing dependency", {.dependencies = {{"Microsoft.VCLibs.140.00", "14.0.0.0"}}},
       pkg::kInstallResolveDependencyFailed},
      {"Windows too old", {.min_os_version = "10.0.26100.0"}, pkg::kInstallPrerequisiteFailed},
      {"document type declaration",
       {.manifest = "<?xml version=\"1.0\"?><!DOCTYPE Package [<!ENTITY x \"y\">]><Package>"
                    "<Identity Name=\"OpenAI.Codex\" Version=\"1.0.0.0\" /></Package>"},
       pkg::kInstallInvalidPackage},
      {"entry leaving the folder", {.files = {{"../../escape.txt", "x"}}}, pkg::kInstallInvalidPackage},
      // Texts the tree reader takes and the helper's manifest reader refuses.
      {"two root elements", {.manifest = knt::test::appx_manifest({}) + "<Package />"},
       pkg::kInstallInvalidPackage},
      {"repeated attribute",
       {.manifest = replaced(knt::test::appx_manifest({}), "Version=", "Version=\"1.0.0.0\" Version=")},
       pkg::kInstallInvalidPackage},
      {"latin-1 bytes without a declaration",
       {.manifest = replaced(knt::test::appx_manifest({}).substr(39), "<Applications>",
                             "<!-- caf\xe9 --><Applications>")},
       pkg::kInstallInvalidPackage},
  };
  for (const Case& c : cases) {
    write(c.layout);
    const Outcome outcome = deploy();
    EXPECT_EQ(outcome.status, pkg::AsyncStatus::Error) << c.what;
    EXPECT_EQ(outcome.error_code, platform::hresult::from_win32(c.win32)) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(outcome.result.extended_error_code),
              platform::hresult::from_win32(c.win32)) << c.what;
    EXPECT_FALSE(outcome.result.error_text.empty()) << c.what;
    EXPECT_TRUE(registered().empty()) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(machine_.host("C:\\Program Files\\escape.txt")));

  // A file that is not a ZIP cannot be opened.
  std::ofstream(machine_.host(kPackage), std::ios::trunc) << "not a zip";
  EXPECT_EQ(deploy().error_code, platform::hresult::from_win32(pkg::kInstallOpenPackageFailed));

  // The dependency present in the store, an arm64 machine and a newer Windows: all accepted.
  store::Registration vclibs;
  vclibs.name = "Microsoft.VCLibs.140.00";
  vclibs.version = *store::parse_version("14.0.30704.0");
  ASSERT_TRUE(store::add_registration(vclibs).ok());
  machine_.set("processor_architecture", 12);
  machine_.set("build_number", 26100);
  write({.architecture = "x64", .dependencies = {{"microsoft.vclibs.140.00", "14.0.0.0"}},
         .min_os_version = "10.0.26100.0"});
  EXPECT_EQ(deploy().status, pkg::AsyncStatus::Completed);
}

// A manifest naming tens of thousands of dependencies the machine lacks: the error text names the
// first few and the count, so it stays a line; a few missing ones are all named.
TEST_F(Deployment, MissingDependenciesAreNamedByTheFirstFewAndTheirCount) {
  struct Case {
    size_t missing;
    std::string named;
  };
  const Case cases[] = {
      {2, "missing dependencies Missing.Dep0>=1.0.0.0, Missing.Dep1>=1.0.0.1"},
      {5, "Missing.Dep3>=1.0.0.3, Missing.Dep4>=1.0.0.4"},
      {30000,
       "missing dependencies Missing.Dep0>=1.0.0.0, Missing.Dep1>=1.0.0.1, Missing.Dep2>=1.0.0.2, "
       "Missing.Dep3>=1.0.0.3, Missing.Dep4>=1.0.0.4 and 29995 more (30000 in all)"},
  };
  for (const Case& c : cases) {
    MsixLayout layout;
    for (size_t i = 0; i < c.missing; ++i) {
      layout.dependencies.emplace_back("Missing.Dep" + std::to_string(i), "1.0.0." + std::to_string(i % 60000));
    }
    write(layout);
    const Outcome outcome = deploy();
    EXPECT_EQ(outcome.error_code, platform::hresult::from_win32(pkg::kInstallResolveDependencyFailed));
    EXPECT_NE(outcome.result.error_text.find(c.named), std::string::npos) << outcome.result.error_text.substr(0, 400);
    EXPECT_EQ(outcome.result.error_text.find("Missing.Dep5>"), std::string::npos) << c.missing;
    EXPECT_LT(outcome.result.error_text.size(), 1024u) << c.missing;
  }
}

// The deployment reads the manifest as Windows does, through the helper's own strict pass: only
// the identity attributes written without a prefix count, prefixes must be declared, the Identity
// is the manifest's, and a deep text is refused at the bound, all with 0x80073CF2.
TEST_F(Deployment, ReadsTheManifestByNamespace) {
  const std::string good = knt::test::appx_manifest({.name = "Test.Pkg"});
  write({.manifest = replaced(good, "<Identity ",
                              "<Identity xmlns:e=\"urn:evil\" e:Name=\"Evil.Pkg\" e:Publisher=\"CN=Evil\" ")});
  ASSERT_EQ(deploy().status, pkg::AsyncStatus::Completed);
  ASSERT_EQ(registered().size(), 1u);
  EXPECT_EQ(registered()[0].name, "Test.Pkg");
  EXPECT_EQ(registered()[0].publisher, "CN=OpenAI Test");
  ASSERT_TRUE(store::remove_registration("Test.Pkg").ok());

  std::string deep;
  for (int level = 2; level <= 200; ++level) deep += "<Deep>";
  for (int level = 2; level <= 200; ++level) deep += "</Deep>";
  const struct {
    const char* what;
    std::string manifest;
  } cases[] = {
      {"undeclared attribute prefix", replaced(good, "<Identity ", "<Identity e:Name=\"Evil.Pkg\" ")},
      {"undeclared element prefix", replaced(good, "<Applications>", "<e:Extra /><Applications>")},
      {"the same attribute twice after expansion",
       replaced(good, "<Identity ", "<Identity xmlns:a=\"urn:x\" xmlns:b=\"urn:x\" a:Name=\"1\" b:Name=\"2\" ")},
      {"an Identity of a foreign namespace first",
       replaced(good, "<Identity ", "<e:Identity xmlns:e=\"urn:evil\" Name=\"Evil.Pkg\" Version=\"1.0.0.0\" /><Identity ")},
      {"200 levels of elements", replaced(good, "<Applications>", deep + "<Applications>")},
  };
  for (const auto& c : cases) {
    write({.manifest = c.manifest});
    const Outcome outcome = deploy();
    EXPECT_EQ(outcome.error_code, platform::hresult::from_win32(pkg::kInstallInvalidPackage)) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(outcome.result.extended_error_code), 0x80073CF2u) << c.what;
    EXPECT_TRUE(registered().empty()) << c.what;
  }
}

// A package of the same name from another publisher is another family: both stay registered,
// each in its own folder, and an update of one leaves the other alone.
TEST_F(Deployment, APackageIsKnownByItsFamily) {
  write({.name = "Test.Pkg", .publisher = "CN=First"});
  ASSERT_EQ(deploy().status, pkg::AsyncStatus::Completed);
  write({.name = "Test.Pkg", .publisher = "CN=Second"});
  ASSERT_EQ(deploy().status, pkg::AsyncStatus::Completed);
  write({.name = "Test.Pkg", .version = "27.0.0.0", .publisher = "CN=Second"});
  ASSERT_EQ(deploy().status, pkg::AsyncStatus::Completed);
  // The first publisher's older version is no downgrade of the second's.
  write({.name = "Test.Pkg", .version = "26.1.3.0", .publisher = "CN=First"});
  ASSERT_EQ(deploy().status, pkg::AsyncStatus::Completed);

  const auto rows = registered();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].publisher, "CN=Second");
  EXPECT_EQ(rows[0].version.text(), "27.0.0.0");
  EXPECT_EQ(rows[1].publisher, "CN=First");
  EXPECT_EQ(rows[1].version.text(), "26.1.3.0");
  for (const auto& r : rows) {
    EXPECT_TRUE(std::filesystem::exists(machine_.host(r.install_location + "\\AppxManifest.xml")))
        << r.install_location;
  }
  // Only the registered folders are left in the packages folder.
  size_t folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(machine_.host("C:\\Program Files\\WindowsApps"))) {
    ++folders;
    EXPECT_TRUE(entry.path().filename().string().starts_with("Test.Pkg_")) << entry.path();
  }
  EXPECT_EQ(folders, 2u);
}

// A registration names its folder however it is spelled ('/' for '\\', another case): the sweep of
// unregistered folders compares locations by the machine's name rule and leaves it alone.
TEST_F(Deployment, TheSweepKeepsAFolderARegistrationNamesInAnotherSpelling) {
  const std::string folder = "C:\\Program Files\\WindowsApps\\OpenAI.Codex_custom";
  std::filesystem::create_directories(machine_.host(folder));
  std::ofstream(machine_.host(folder + "\\kept.txt")) << "kept";
  store::Registration x86;
  x86.name = "OpenAI.Codex";
  x86.version = *store::parse_version("26.1.2.0");
  x86.architecture = "x86";
  x86.publisher = "CN=OpenAI Test";
  x86.install_location = "c:/PROGRAM FILES//windowsapps/openai.codex_CUSTOM/";
  ASSERT_TRUE(store::add_registration(x86).ok());

  write();
  ASSERT_EQ(deploy().status, pkg::AsyncStatus::Completed);
  ASSERT_EQ(registered().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(machine_.host(folder + "\\kept.txt")));

  // Once no registration names it, the next deployment of the package sweeps it.
  ASSERT_TRUE(store::remove_registration("OpenAI.Codex", x86.version).ok());
  ASSERT_EQ(deploy().status, pkg::AsyncStatus::Completed);
  EXPECT_FALSE(std::filesystem::exists(machine_.host(folder)));
}

// The sweep takes only the folders deployments make: set-aside folders of the exact name
// folder_beside gives and install folders no registration names. A file or a link of such a name
// is not a deployment's, and a link's folder keeps what it holds.
TEST_F(Deployment, TheSweepTakesOnlyTheFoldersDeploymentsMake) {
  namespace fs = std::filesystem;
  const std::string apps = "C:\\Program Files\\WindowsApps\\";
  const fs::path user_folder = machine_.host("C:\\Users\\User\\Photos");
  fs::create_directories(user_folder);
  std::ofstream(user_folder / "1.jpg") << "photo";
  enum class Kind { File, Folder, Link };
  struct Entry {
    std::string name;
    Kind kind;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {".OpenAI.Codex_26.1.1.0_x64__abc.staging.17_0123abcd", Kind::Folder, true},
      {".OpenAI.Codex_26.1.1.0_x64__abc.old.17_89abcdef", Kind::Folder, true},
      {"OpenAI.Codex_26.1.1.0_x64__abc", Kind::Folder, true},
      {".OpenAI.Codex_26.1.1.0_x64__abc.old.17_01234567", Kind::File, false},
      {".OpenAI.Codex_26.1.1.0_x64__abc.staging.17_76543210", Kind::Link, false},
      {".OpenAI.Codex_notes.staging.txt", Kind::Folder, false},
      {".OpenAI.Codex_26.1.1.0_x64__abc.staging.17_0123abcg", Kind::Folder, false},
      {".OpenAI.Codex_26.1.1.0_x64__abc.older.17_0123abcd", Kind::Folder, false},
      {"OpenAI.Codex_photos", Kind::Link, false},
      {"OpenAI.Codex_notes.txt", Kind::File, false},
  };
  for (const Entry& e : entries) {
    const fs::path at = machine_.host(apps + e.name);
    fs::create_directories(at.parent_path());
    if (e.kind == Kind::Folder) fs::create_directories(at / "inner");
    if (e.kind == Kind::File) std::ofstream(at) << "mine";
    if (e.kind == Kind::Link) fs::create_directory_symlink(user_folder, at);
  }

  write();
  ASSERT_EQ(deploy().status, pkg::AsyncStatus::Completed);
  for (const Entry& e : entries) {
    EXPECT_EQ(fs::exists(fs::symlink_status(machine_.host(apps + e.name))), !e.removed) << e.name;
  }
  EXPECT_TRUE(fs::exists(user_folder / "1.jpg"));
}

TEST_F(Deployment, FaultsOfTheMachineGiveTheirResults) {
  write();
  for (uint32_t win32 : {15600u, 15603u, 15613u, 15632u, pkg::kPackagesInUse}) {
    machine_.set("packages", {{"deployment", {{"error", win32}}}});
    const Outcome outcome = deploy();
    EXPECT_EQ(outcome.status, pkg::AsyncStatus::Error);
    EXPECT_EQ(static_cast<uint32_t>(outcome.result.extended_error_code), 0x80070000u | win32);
    EXPECT_EQ(outcome.result.error_text, platform::hresult::message(0x80070000u | win32));
    EXPECT_TRUE(registered().empty());
  }
  machine_.set("packages", {{"deployment", {{"error", "0x80073D02"}, {"error_text", "in use"}}}});
  EXPECT_EQ(deploy().result.error_text, "in use");

  machine_.set("packages", {{"deployment", {{"register", false}}}});
  const Outcome unregistered = deploy();
  EXPECT_EQ(unregistered.status, pkg::AsyncStatus::Completed);
  EXPECT_TRUE(registered().empty());

  machine_.set("packages", {{"deployment", {{"submit_error", "0x80004005"}}}});
  auto manager = pkg::PackageManager::activate();
  EXPECT_EQ(manager->add_package_async(pkg::file_uri_from_windows_path(kPackage), {}, 1).code(),
            platform::hresult::kFail);
  machine_.set("packages", nlohmann::json::object());
  EXPECT_EQ(manager->add_package_async("http://example.com/x.msix", {}, 1).code(),
            platform::hresult::kInvalidArg);
}

TEST_F(Deployment, LateRegistrationAndTransientStatus) {
  knt::test::ScopedFakeClock clock;
  write();
  machine_.set("packages", {{"deployment",
                             {{"registration_delay_ms", 3000},
                              {"servicing_ms", 5000},
                              {"deployment_in_progress_ms", 4000},
                              {"progress", {0, 3, 5, 7, 12, 100}}}}});
  const Outcome outcome = deploy();
  EXPECT_EQ(outcome.status, pkg::AsyncStatus::Completed);
  EXPECT_EQ(outcome.progress, (std::vector<uint32_t>{0, 3, 5, 7, 12, 100}));
  auto manager = pkg::PackageManager::activate();
  EXPECT_TRUE(manager->find_packages_for_user("")->empty());
  clock->advance(std::chrono::milliseconds(3000));
  auto found = manager->find_packages_for_user("");
  ASSERT_EQ(found->size(), 1u);
  EXPECT_TRUE(*(*found)[0].status()->servicing());
  EXPECT_TRUE(*(*found)[0].status()->deployment_in_progress());
  clock->advance(std::chrono::milliseconds(1500));
  EXPECT_TRUE(*(*found)[0].status()->servicing());
  EXPECT_FALSE(*(*found)[0].status()->deployment_in_progress());
  clock->advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(*(*found)[0].status()->servicing());
}

TEST_F(Deployment, ADeploymentThatNeverCompletesEndsOnlyByCancel) {
  write();
  machine_.set("packages", {{"deployment", {{"never_complete", true}, {"progress", {0, 50}}}}});
  auto manager = pkg::PackageManager::activate();
  auto operation = manager->add_package_async(pkg::file_uri_from_windows_path(kPackage), {}, 1);
  ASSERT_TRUE(operation.ok());
  std::mutex mutex;
  std::condition_variable seen;
  std::vector<uint32_t> progress;
  ASSERT_TRUE((*operation)->set_progress_handler([&](const pkg::DeploymentProgress& p) {
    std::lock_guard lock(mutex);
    progress.push_back(p.percentage);
    seen.notify_all();
  }).ok());
  {
    std::unique_lock lock(mutex);
    seen.wait(lock, [&] { return progress.size() == 2; });
  }
  // Every report has been made and the operation still runs.
  EXPECT_EQ((*operation)->status(), pkg::AsyncStatus::Started);
  EXPECT_EQ((*operation)->get_results().code(), platform::hresult::kIllegalMethodCall);
  EXPECT_EQ((*operation)->set_progress_handler({}).code(),
            platform::hresult::kIllegalDelegateAssignment);
  (*operation)->cancel();
  std::atomic<int> calls{0};
  ASSERT_TRUE((*operation)->set_completed_handler([&](pkg::AsyncStatus status) {
    EXPECT_EQ(status, pkg::AsyncStatus::Canceled);
    ++calls;
  }).ok());
  // The handler runs on the cancel's completion, at once when that has happened already.
  operation->reset();  // joins the deployment thread
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(registered().empty());
}

}  // namespace
