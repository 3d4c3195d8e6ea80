// Hostile packages against the machine's deployment: entries that declare sizes they do not hold,
// damaged data, names and entries Windows refuses, identities that would leave the packages
// folder. Every refusal ends the operation with 0x80073CF2 and leaves nothing on the machine; an
// earlier installed version stays as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <fstream>

#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/provisioning.h"
#include "support/deployment_outcome.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"
#include "support/watched_child.h"
#include "support/zip_fixtures.h"

namespace {

namespace store = platform::package_store;
namespace pkg = platform::packages;
using knt::test::MsixLayout;
using knt::test::RawZipEntry;
using knt::test::ScratchMachine;
using knt::test::ZipEntry;

constexpr const char* kPackage = "C:\\Users\\User\\Downloads\\Codex.msix";
constexpr const char* kApps = "C:\\Program Files\\WindowsApps";
const uint32_t kInvalidPackage = platform::hresult::from_win32(pkg::kInstallInvalidPackage);

// The process's peak resident memory in bytes so far.
uint64_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// A package whose manifest of `bytes` bytes is one Package element with millions of empty
// children after its Identity and Application: flat, within the depth bound. The manifest is
// written to a host file and deflated from there, so the test never holds it in memory.
void write_flat_manifest_package(const std::filesystem::path& package, uint64_t bytes) {
  const std::filesystem::path manifest_file = package.parent_path() / "flat-manifest.xml";
  std::string head = knt::test::appx_manifest({});
  const std::string tail = "</Package>\n";
  head.resize(head.rfind(tail));
  {
    std::ofstream out(manifest_file, std::ios::binary);
    out << head;
    const std::string children = [] {
      std::string some;
      for (int i = 0; i < 16384; ++i) some += "<a/>";
      return some;
    }();
    uint64_t written = head.size();
    while (written + children.size() + tail.size() <= bytes) {
      out << children;
      written += children.size();
    }
    out << std::string(bytes - written - tail.size(), ' ') << tail;
  }
  ASSERT_EQ(std::filesystem::file_size(manifest_file), bytes);
  int code = 0;
  zip_t* archive = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << "zip_open " << code;
  zip_source_t* manifest = zip_source_file(archive, manifest_file.c_str(), 0, -1);
  ASSERT_NE(manifest, nullptr);
  ASSERT_GE(zip_file_add(archive, "AppxManifest.xml", manifest, 0), 0);
  static const char kProgram[] = "MZ";
  zip_source_t* program = zip_source_buffer(archive, kProgram, 2, 0);
  ASSERT_NE(program, nullptr);
  ASSERT_GE(zip_file_add(archive, "app/Codex.exe", program, 0), 0);
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
  std::filesystem::remove(manifest_file);
}

class HostilePackage : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(package().parent_path()); }
  std::filesystem::path package() const { return machine_.host(kPackage); }
  std::vector<store::Registration> registered() { return store::registrations().value_or({}); }
  // Everything in the packages folder, staging folders included.
  std::vector<std::string> apps_folder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.host(kApps), ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // The deployment is refused as a malformed package and leaves nothing behind.
  void expect_refused(const std::string& what) {
    const knt::test::Outcome outcome = knt::test::deploy(kPackage);
    EXPECT_EQ(outcome.status, pkg::AsyncStatus::Error) << what;
    EXPECT_EQ(outcome.error_code, kInvalidPackage) << what << ": " << outcome.result.error_text;
    EXPECT_TRUE(registered().empty()) << what;
    EXPECT_EQ(apps_folder(), std::vector<std::string>{}) << what;
  }

  ScratchMachine machine_;
};

TEST_F(HostilePackage, TwoToTheSixtyBytesDeclaredEndTheOperationWithAnError) {
  const std::string manifest = knt::test::codex_manifest();
  // 2^60 bytes declared: nothing is sized by it, the operation ends.
  knt::test::write_raw_zip(package(), {{.name = "AppxManifest.xml", .data = manifest},
                                       {.name = "app/Codex.exe", .data = "MZ", .declared_size = 1ull << 60}});
  expect_refused("2^60 bytes declared");
  EXPECT_EQ(platform::provisioning::provision_package(kPackage).code(), kInvalidPackage);
}

TEST_F(HostilePackage, ASizeThatDisagreesWithTheDataIsRefusedWithBoundedMemory) {
  const std::string manifest = knt::test::codex_manifest();
  // 1 GiB declared, 1 KiB held: refused, and the peak memory does not follow the declaration.
  const uint64_t before = peak_resident_bytes();
  knt::test::write_raw_zip(package(), {{.name = "AppxManifest.xml", .data = manifest},
                                       {.name = "app/data.bin", .data = std::string(1024, 'd'),
                                        .declared_size = 1ull << 30}});
  expect_refused("1 GiB declared, 1 KiB held");
  EXPECT_LT(peak_resident_bytes() - before, 64ull << 20);

  // More data than declared is refused, not installed cut short.
  knt::test::write_raw_zip(package(), {{.name = "AppxManifest.xml", .data = manifest},
                                       {.name = "app/data.bin", .data = std::string(4096, 'd'),
                                        .declared_size = 100}});
  expect_refused("4 KiB held, 100 bytes declared");

  // A manifest declaring less than it holds is no manifest.
  knt::test::write_raw_zip(package(), {{.name = "AppxManifest.xml", .data = manifest, .declared_size = 10}});
  expect_refused("manifest holding more than declared");
}

// A manifest is read only within 4 MiB, counted by the bytes the entry really holds, and refused
// past them before any tree is built of it: a flat manifest of 64 MiB (a tree of it took
// gigabytes) is refused in a child whose peak resident size stays under 256 MiB.
TEST_F(HostilePackage, AManifestOverFourMebibytesIsRefusedBeforeItIsParsed) {
  constexpr uint64_t kBound = 256ull << 20;
  write_flat_manifest_package(package(), 64ull << 20);
  const knt::test::WatchedChild child = knt::test::run_watched(
      [&] {
        const knt::test::Outcome outcome = knt::test::deploy(kPackage);
        const bool refused = outcome.status == pkg::AsyncStatus::Error &&
                             outcome.error_code == kInvalidPackage && registered().empty() &&
                             apps_folder().empty();
        return refused ? 0 : 1;
      },
      2 * kBound);
  RecordProperty("peak_resident_mib", static_cast<int>(child.peak_resident_bytes >> 20));
  EXPECT_FALSE(child.passed_watchdog) << "the deployment passed 512 MiB resident";
  EXPECT_EQ(child.exit_code, 0) << "not refused with 0x80073CF2, or something was left";
  EXPECT_LT(child.peak_resident_bytes, kBound)
      << "peak resident " << (child.peak_resident_bytes >> 20) << " MiB";

  // One byte over 4 MiB is refused; exactly 4 MiB is a manifest.
  std::string flat = knt::test::appx_manifest({});
  flat.insert(flat.rfind("</Package>"), std::string((4u << 20) + 1 - flat.size(), ' '));
  knt::test::write_msix(package(), {.manifest = flat});
  expect_refused("4 MiB and one byte");
  flat.erase(flat.rfind(' '), 1);
  knt::test::write_msix(package(), {.manifest = flat});
  const knt::test::Outcome at_limit = knt::test::deploy(kPackage);
  EXPECT_EQ(at_limit.status, pkg::AsyncStatus::Completed) << at_limit.result.error_text;
}

TEST_F(HostilePackage, DamagedDataIsRefused) {
  const std::string data(512, 'x');
  knt::test::write_raw_zip(package(), {{.name = "AppxManifest.xml", .data = knt::test::codex_manifest()},
                                       {.name = "app/data.bin", .data = data}});
  // One byte of the stored data changed: the CRC no longer matches.
  std::fstream file(package(), std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  const size_t at = bytes.find(data);
  ASSERT_NE(at, std::string::npos);
  file.seekp(static_cast<std::streamoff>(at + 100));
  file.put('y');
  file.close();
  expect_refused("CRC mismatch");
}

TEST_F(HostilePackage, RefusedEntriesLeaveNothingHalfDeployed) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  const std::string manifest = knt::test::codex_manifest();
  const std::vector<Case> cases = {
      {"climbs out", {{"AppxManifest.xml", manifest}, {"app/a.txt", "a"}, {"../../escape.txt", "x"}}},
      {"absolute", {{"AppxManifest.xml", manifest}, {"app/a.txt", "a"}, {"/tmp/escape.txt", "x"}}},
      {"drive", {{"AppxManifest.xml", manifest}, {"app/a.txt", "a"}, {"C:/escape.txt", "x"}}},
      {"stream", {{"AppxManifest.xml", manifest}, {"app/a.txt", "a"}, {"app/a.txt:hidden", "x"}}},
      {"other forbidden character", {{"AppxManifest.xml", manifest}, {"app/a?.txt", "x"}}},
      {"names that differ in case", {{"AppxManifest.xml", manifest}, {"Dup.txt", "1"}, {"DUP.TXT", "2"}}},
      {"file over a folder", {{"AppxManifest.xml", manifest}, {"app/a.txt", "a"}, {"APP", "x"}}},
      {"link", {{"AppxManifest.xml", manifest}, {"app/a.txt", "a"},
                {.name = "app/passwd", .data = "/etc/passwd", .symlink = true}}},
      // Names Windows cannot hold.
      {"name ending in a dot", {{"AppxManifest.xml", manifest}, {"app/a.", "x"}}},
      {"folder ending in a space", {{"AppxManifest.xml", manifest}, {"app /a.txt", "x"}}},
      {"device name", {{"AppxManifest.xml", manifest}, {"app/CON", "x"}}},
      {"device name with an extension", {{"AppxManifest.xml", manifest}, {"app/con.txt", "x"}}},
      {"device folder", {{"AppxManifest.xml", manifest}, {"Lpt9/a.txt", "x"}}},
      {"numbered device with two extensions", {{"AppxManifest.xml", manifest}, {"COM1.tar.gz", "x"}}},
      // Letters beyond ASCII differ only in case as Windows compares them.
      {"accented names that differ in case",
       {{"AppxManifest.xml", manifest}, {"\u00c9dition.txt", "1"}, {"\u00e9dition.txt", "2"}}},
      {"Cyrillic names that differ in case",
       {{"AppxManifest.xml", manifest}, {"\u0424\u0430\u0439\u043b", "1"}, {"\u0444\u0430\u0439\u043b", "2"}}},
      {"Cyrillic file over a folder",
       {{"AppxManifest.xml", manifest}, {"\u0424/a.txt", "1"}, {"\u0444", "2"}}},
  };
  for (const Case& c : cases) {
    knt::test::write_zip_entries(package(), c.entries);
    expect_refused(c.what);
  }
  // A short entry after good ones.
  knt::test::write_raw_zip(package(), {{.name = "AppxManifest.xml", .data = manifest},
                                       {.name = "app/a.txt", .data = "a"},
                                       {.name = "app/short.bin", .data = "abc", .declared_size = 3000}});
  expect_refused("short entry");
  // A control character, stored as it is (libzip would not write it).
  knt::test::write_raw_zip(package(), {{.name = "AppxManifest.xml", .data = manifest},
                                       {.name = "app/a.txt", .data = "a"},
                                       {.name = "app/b\x01.txt", .data = "x"}});
  expect_refused("control character");
  EXPECT_FALSE(std::filesystem::exists(machine_.host("C:\\Program Files\\escape.txt")));
}

TEST_F(HostilePackage, AnInstalledVersionStaysAsItWasWhenAnUpdateIsRefused) {
  knt::test::write_msix(package(), {.version = "26.1.2.0", .files = {{"app/data.txt", "first"}}});
  ASSERT_EQ(knt::test::deploy(kPackage).status, pkg::AsyncStatus::Completed);
  const std::vector<std::string> installed = apps_folder();
  ASSERT_EQ(installed.size(), 1u);
  const std::string location = registered().at(0).install_location;

  // The same version again and a newer one, each with a bad last entry.
  for (const char* version : {"26.1.2.0", "26.1.3.0"}) {
    knt::test::write_msix(package(), {.version = version,
                                      .files = {{"app/data.txt", "second"}, {"app/../../../x", "x"}}});
    const knt::test::Outcome outcome = knt::test::deploy(kPackage);
    EXPECT_EQ(outcome.error_code, kInvalidPackage) << version;
    EXPECT_EQ(apps_folder(), installed) << version;
    ASSERT_EQ(registered().size(), 1u) << version;
    EXPECT_EQ(registered()[0].version.text(), "26.1.2.0");
    std::ifstream data(machine_.host(location + "\\app\\data.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(data), {}), "first") << version;
  }

  // A good update of the same version replaces the folder whole.
  knt::test::write_msix(package(), {.version = "26.1.2.0", .files = {{"app/data.txt", "third"}}});
  ASSERT_EQ(knt::test::deploy(kPackage).status, pkg::AsyncStatus::Completed);
  EXPECT_EQ(apps_folder(), installed);
  std::ifstream data(machine_.host(location + "\\app\\data.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(data), {}), "third");
}

TEST_F(HostilePackage, FoldersThatDifferInCaseAreOneFolder) {
  knt::test::write_msix(package(), {.files = {{"Assets/a.png", "a"}, {"ASSETS/b.png", "b"}}});
  ASSERT_EQ(knt::test::deploy(kPackage).status, pkg::AsyncStatus::Completed);
  const std::filesystem::path root = machine_.host(registered().at(0).install_location);
  EXPECT_TRUE(std::filesystem::exists(root / "Assets" / "a.png"));
  EXPECT_TRUE(std::filesystem::exists(root / "Assets" / "b.png"));
  EXPECT_FALSE(std::filesystem::exists(root / "ASSETS"));
}

TEST_F(HostilePackage, NamesWindowsHoldsAreInstalledBesideEachOther) {
  // Windows upper-cases letter by letter: 'k' and the Kelvin sign (whose lower case is 'k') are
  // two names. Names that merely begin like a device, or number one past them, are ordinary.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"k.txt", "k"}, {"\u212a.txt", "kelvin"}, {"app/CONSOLE.txt", "c"}, {"app/com10", "c"},
      {"app/lpt0.txt", "l"}, {"app/.hidden", "h"}, {"app/a.b", "a"}};
  knt::test::write_msix(package(), {.files = files});
  const knt::test::Outcome outcome = knt::test::deploy(kPackage);
  ASSERT_EQ(outcome.status, pkg::AsyncStatus::Completed) << outcome.result.error_text;
  const std::filesystem::path root = machine_.host(registered().at(0).install_location);
  for (const auto& [name, data] : files) {
    std::ifstream file(root / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), data) << name;
  }
}

TEST_F(HostilePackage, AnIdentityThatWouldNameAnotherFolderIsRefused) {
  // Something of the user's where the hostile name points.
  const std::filesystem::path desktop = machine_.host("C:\\Users\\User\\Desktop\\evil");
  std::filesystem::create_directories(desktop);
  std::ofstream(desktop / "keep.txt") << "mine";

  struct Case {
    const char* what;
    MsixLayout layout;
  };
  const std::vector<Case> cases = {
      {"name climbing to the desktop", {.name = "..\\..\\Users\\User\\Desktop\\evil"}},
      {"name with a slash", {.name = "a/../../b"}},
      {"name with a space", {.name = "Open AI"}},
      {"name too short", {.name = "ab"}},
      {"name too long", {.name = std::string(51, 'n')}},
      {"name ending in a dot", {.name = "Codex."}},
      {"architecture", {.architecture = "x64\\..\\..\\x"}},
      {"resource id",
       {.manifest = "<?xml version=\"1.0\"?><Package><Identity Name=\"OpenAI.Codex\" Version=\"1.0.0.0\" "
                    "ProcessorArchitecture=\"x64\" Publisher=\"CN=x\" ResourceId=\"..\\x\" /></Package>"}},
  };
  for (const Case& c : cases) {
    knt::test::write_msix(package(), c.layout);
    expect_refused(c.what);
    EXPECT_EQ(platform::provisioning::provision_package(kPackage).code(), kInvalidPackage) << c.what;
    EXPECT_TRUE(std::filesystem::exists(desktop / "keep.txt")) << c.what;
  }
  EXPECT_TRUE(store::provisioned()->empty());

  // The bounds themselves are accepted.
  for (const std::string& name : {std::string("abc"), std::string(50, 'n'), std::string("A-1.b")}) {
    knt::test::write_msix(package(), {.name = name});
    EXPECT_EQ(knt::test::deploy(kPackage).status, pkg::AsyncStatus::Completed) << name;
  }
}

}  // namespace
