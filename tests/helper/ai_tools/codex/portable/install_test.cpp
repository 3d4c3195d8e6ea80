/*
 * Tests the portable install of Codex from an MSIX using PortableFixture: each test writes a
 * package at package_path_, calls install with a request and, where given, a probe that reports
 * whether Codex is running from the install root, then checks the files under host_root(),
 * leftover work folders, stage lines and logged events. The probe is only consulted when a
 * previous install exists; true blocks the update, false lets it go on, and an error is logged as
 * unknown and the install continues. extract_package is also driven directly to pin its size limit
 * and its case-insensitive names. A clock that holds a root file open exercises the retry schedule
 * of the backup step.
 */
#include "ai_tools/codex/portable/install.h"

#include "ai_tools/codex/portable/extract.h"
#include "helper/ai_tools/codex/portable/portable_fixture.h"
#include "platform/file.h"
#include "platform/process_id.h"
#include "support/host_files.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

namespace fs = std::filesystem;
using knt::test::ZipEntry;

TEST_F(PortableFixture, FirstInstallLeavesPayloadManifestAndMarker) {
  knt::test::write_codex_package(host(package_path_));
  bool probed = false;
  auto installed = install(request(), [&probed](std::string_view) {
    probed = true;
    return common::Expected<bool, std::string>(false);
  });
  ASSERT_TRUE(installed) << installed.error().code << "\n" << log_.text();
  EXPECT_FALSE(probed);  // no previous install, no process check
  // The payload is the folder holding the manifest's executable, app\Codex.exe by default, so its
  // files land at the root without the app prefix.
  EXPECT_EQ(read(host_root() / "Codex.exe"), "\x7f" "ELF codex stand-in");
  EXPECT_EQ(read(host_root() / "resources" / "app.asar"), "asar");
  // The root gets the request's manifest text, not the package's own entry; the top-level test
  // shows this with its "old manifest" entry.
  EXPECT_EQ(read(host_root() / "AppxManifest.xml"), knt::test::codex_manifest());
  // The marker holds the installed version, which later updates compare and the blocked tests
  // check is unchanged.
  EXPECT_EQ(read(host_root() / ".corvanta-portable"), "26.2.0.0");
  EXPECT_FALSE(fs::exists(host_root() / "[Content_Types].xml"));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(stage_lines(), "S\t4\t0\nS\t4\t100\n");
  EXPECT_TRUE(events("phase=portable_process_check").empty());
  // With no previous root there is nothing to back up, so the skip is logged once with reason
  // no_previous_install.
  ASSERT_EQ(events("phase=portable_backup event=skipped").size(), 1u);
  EXPECT_TRUE(events("phase=portable_backup event=skipped")[0].ends_with("reason=no_previous_install"));
  const auto done = events("phase=workflow event=completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].ends_with("detail=route=portable source=preflight install_root=" + root_ +
                                " executable=" + root_ + "\\Codex.exe version=26.2.0.0"))
      << done[0];
}

// A killed run's work folder (two copies of Codex) goes with the next install; one whose maker
// still runs stays. Process 1 runs on the host but is no process of this machine.
TEST_F(PortableFixture, WorkFoldersOfKilledRunsAreRemoved) {
  knt::test::write_codex_package(host(package_path_));
  const fs::path staging = host_parent() / ".lumivane-codex-staging";
  const std::string own = std::to_string(platform::current_process_id());
  // One folder is named for process 1, which is not a process of this machine, the other for this
  // test's own process id, whose maker is still running.
  for (const std::string& name : {std::string("install-1-1733900000000000000"), "install-" + own + "-7"}) {
    fs::create_directories(staging / name / "payload");
    std::ofstream(staging / name / "payload" / "Codex.exe") << "copy";
  }
  auto installed = install(request());
  ASSERT_TRUE(installed) << installed.error().code << "\n" << log_.text();
  // Only the folder of the absent maker goes, and exactly one leftover_removed event is logged for
  // it.
  EXPECT_FALSE(fs::exists(staging / "install-1-1733900000000000000"));
  EXPECT_TRUE(fs::exists(staging / ("install-" + own + "-7") / "payload" / "Codex.exe"));
  EXPECT_EQ(events("event=leftover_removed").size(), 1u);
}

TEST_F(PortableFixture, ExecutableAtTheTopLevelTakesTheWholePackage) {
  const std::string manifest = knt::test::codex_manifest("Codex.exe");
  knt::test::write_zip_entries(host(package_path_), {{.name = "AppxManifest.xml", .data = "old manifest"},
                                             {.name = "Codex.exe", .data = "exe"},
                                             {.name = "lib/x.dll", .data = "dll"}});
  // With the executable at the top level, the whole package is the payload: lib/x.dll is installed
  // too, and the package's AppxManifest.xml is replaced by the request's manifest.
  auto installed = install(request(manifest, "Codex.exe"));
  ASSERT_TRUE(installed) << log_.text();
  EXPECT_EQ(read(host_root() / "lib" / "x.dll"), "dll");
  EXPECT_EQ(read(host_root() / "AppxManifest.xml"), manifest);
}

TEST_F(PortableFixture, HostilePackagesFailBeforeAnythingIsInstalled) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::string failure;
  };
  const std::string manifest = knt::test::codex_manifest();
  // Each case pairs a package with the reason the install must log: parent references, absolute
  // and drive paths, a control character, device names, a trailing dot or space, a symbolic link,
  // a missing executable and an empty one.
  const Case cases[] = {
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "..\\evil.txt", .data = "x"}},
       "MSIX contains an unsafe path: ..\\evil.txt"},
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "app/../../evil.txt", .data = "x"}},
       "MSIX contains an unsafe path: app/../../evil.txt"},
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "/etc/evil", .data = "x"}},
       "MSIX contains an unsafe path: /etc/evil"},
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "C:/evil", .data = "x"}},
       "MSIX contains an unsafe path: C:/evil"},
      // The stored name is checked: libzip's code-page guess would make "\x01" a smiley.
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "app/a\x01" "b.txt", .data = "x"}},
       "MSIX contains an unsafe path: app/a\xE2\x98\xBA" "b.txt"},
      // Names Windows cannot hold: a device (with any extension, in any case), a trailing dot
      // or space.
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "app/con.txt", .data = "x"}},
       "MSIX contains an unsafe path: app/con.txt"},
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "LPT1/x.txt", .data = "x"}},
       "MSIX contains an unsafe path: LPT1/x.txt"},
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "app/readme.", .data = "x"}},
       "MSIX contains an unsafe path: app/readme."},
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "app /x.txt", .data = "x"}},
       "MSIX contains an unsafe path: app /x.txt"},
      {{{.name = "AppxManifest.xml", .data = manifest},
        {.name = "app/Codex.exe", .data = "/etc/passwd", .symlink = true}},
       "MSIX contains a symbolic link: app/Codex.exe"},
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "other/Codex.exe", .data = "x"}},
       "manifest entry executable is missing: app\\Codex.exe"},
      {{{.name = "AppxManifest.xml", .data = manifest}, {.name = "app/Codex.exe", .data = ""}},
       "portable entry executable is empty or not a file"},
  };
  // The package file is rewritten for each case while events accumulate across cases, so
  // failed.back() is the failure of the current case.
  for (const Case& c : cases) {
    knt::test::write_zip_entries(host(package_path_), c.entries);
    auto installed = install(request());
    ASSERT_FALSE(installed) << c.failure;
    EXPECT_EQ(installed.error().code, "CODEX_PORTABLE_INSTALL_FAILED");
    EXPECT_EQ(installed.error().kind, AiToolsErrorKind::CodexPortableInstallFailed);
    // These failures are reported as retryable.
    EXPECT_TRUE(installed.error().retryable);
    const auto failed = events("phase=workflow event=failed");
    ASSERT_FALSE(failed.empty());
    EXPECT_TRUE(failed.back().ends_with("code=CODEX_PORTABLE_INSTALL_FAILED retryable=true reason=" +
                                        c.failure))
        << failed.back();
    // The root is not created and nothing is written outside it; at most the staging folder is
    // left beside it.
    EXPECT_FALSE(fs::exists(host_root()));
    EXPECT_FALSE(fs::exists(host("C:\\Corvanta_cache\\ai_tools\\evil.txt")));
    EXPECT_TRUE(leftovers().empty() || leftovers() == std::vector<std::string>{".lumivane-codex-staging"});
  }
  // No case reached stage 4 at 100.
  EXPECT_EQ(stage_lines().find("S\t4\t100"), std::string::npos);
}

TEST_F(PortableFixture, DeclaredSizeAboveEightGibIsRefusedBeforeTheEntryIsWritten) {
  // huge.bin declares exactly kExtractLimitBytes after the one-byte manifest, so the running total
  // of 1 + limit exceeds the limit and the entry is refused before it is written.
  knt::test::write_raw_zip(host(package_path_),
                           {{.name = "AppxManifest.xml", .data = "m"},
                            {.name = "huge.bin", .data = "", .declared_size = kExtractLimitBytes}});
  auto installed = install(request());
  ASSERT_FALSE(installed);
  const auto failed = events("phase=portable_prepare event=failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].ends_with("detail=MSIX extracted content exceeds the 8 GiB safety limit"));

  // Driven directly, extract_package shows the same order: the earlier entry is on disk, the entry
  // that crossed the limit is not.
  auto refused = extract_package(package_path_, "C:\\limit-check");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "MSIX extracted content exceeds the 8 GiB safety limit");
  EXPECT_EQ(read(host("C:\\limit-check") / "AppxManifest.xml"), "m");
  EXPECT_FALSE(fs::exists(host("C:\\limit-check") / "huge.bin"));

  // Exactly 8 GiB declared passes the limit; the entry then fails because it holds less data
  // than it declares.
  const std::string extracted = "C:\\extract-check";
  // a declares 1 and b declares limit − 1, so the total equals the limit and passes; b then fails
  // because it declares 8589934591 bytes but holds none.
  knt::test::write_raw_zip(host(package_path_),
                           {{.name = "a", .data = "a", .declared_size = 1},
                            {.name = "b", .data = "", .declared_size = kExtractLimitBytes - 1}});
  auto limit = extract_package(package_path_, extracted);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error(), "extract b: entry holds 0 bytes but declares 8589934591");
  EXPECT_EQ(read(host(extracted) / "a"), "a");
}

// Names that differ in case only are one name, as on Windows: a file over a folder of another
// spelling fails, and files of every spelling of a folder go into that one folder.
TEST_F(PortableFixture, ExtractionKeepsOneNameForEveryCase) {
  // b/x creates folder b and B/y goes into it; the file B then collides with folder b and creation
  // fails, leaving a.txt and b with x and y.
  knt::test::write_zip_entries(host(package_path_), {{.name = "a.txt", .data = "a"},
                                                     {.name = "b/x", .data = "x"},
                                                     {.name = "B/y", .data = "y"},
                                                     {.name = "B", .data = "file"}});
  auto refused = extract_package(package_path_, "C:\\ascii");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("create extracted file: ")) << refused.error();
  EXPECT_EQ(knt::test::host_names(host("C:\\ascii")), (std::vector<std::string>{"a.txt", "b"}));
  EXPECT_EQ(knt::test::host_names(host("C:\\ascii\\b")), (std::vector<std::string>{"x", "y"}));

  const std::string lower = "\xC3\xA9", upper = "\xC3\x89";  // é É
  // é/a creates folder é, and É/b and É/z join it; é/Z is then written over z, keeping the first
  // spelling z with the later content Z.
  knt::test::write_zip_entries(host(package_path_), {{.name = lower + "/a", .data = "a"},
                                                     {.name = upper + "/b", .data = "b"},
                                                     {.name = upper + "/z", .data = "z"},
                                                     {.name = lower + "/Z", .data = "Z"}});
  auto extracted = extract_package(package_path_, "C:\\accented");
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(knt::test::host_names(host("C:\\accented")), std::vector<std::string>{lower});
  EXPECT_EQ(knt::test::host_names(host("C:\\accented\\" + lower)), (std::vector<std::string>{"a", "b", "z"}));
  EXPECT_EQ(read(host("C:\\accented\\" + lower + "\\z")), "Z");
}

// A previous portable Codex of another version.
void write_previous(const fs::path& root) {
  fs::create_directories(root);
  std::ofstream(root / "Codex.exe") << "old exe";
  std::ofstream(root / "AppxManifest.xml") << "old manifest";
  std::ofstream(root / ".corvanta-portable") << "26.1.0.0";
}

TEST_F(PortableFixture, RunningCodexBlocksAndLeavesThePreviousCopy) {
  knt::test::write_codex_package(host(package_path_));
  write_previous(host_root());
  std::string probed_root;
  auto installed = install(request(), [&probed_root](std::string_view root) {
    probed_root = root;
    return common::Expected<bool, std::string>(true);
  });
  ASSERT_FALSE(installed);
  // The probe receives the install root in the machine's spelling.
  EXPECT_EQ(probed_root, root_);
  EXPECT_EQ(read(host_root() / "Codex.exe"), "old exe");
  EXPECT_EQ(read(host_root() / ".corvanta-portable"), "26.1.0.0");
  EXPECT_TRUE(leftovers().empty() || leftovers() == std::vector<std::string>{".lumivane-codex-staging"});
  ASSERT_EQ(events("phase=portable_process_check event=blocked").size(), 1u);
  EXPECT_TRUE(events("phase=workflow event=failed")[0].ends_with(
      "reason=Codex is running from the portable install directory; close it and retry"));
}

TEST_F(PortableFixture, ProbeFailureIsAWarningAndThePreviousCopyIsReplaced) {
  knt::test::write_codex_package(host(package_path_));
  write_previous(host_root());
  // A probe error is logged as unknown rather than blocked, and the previous copy is replaced as
  // if nothing were running.
  auto installed = install(request(), [](std::string_view) {
    return common::Expected<bool, std::string>(
        common::unexpected(std::string("Windows PowerShell timed out after 15000 ms")));
  });
  ASSERT_TRUE(installed) << log_.text();
  EXPECT_EQ(events("phase=portable_process_check event=unknown").size(), 1u);
  EXPECT_EQ(read(host_root() / ".corvanta-portable"), "26.2.0.0");
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// The fake clock, plus a file of the install root held open until the code has slept `hold`.
class HoldingClock final : public platform::Clock {
 public:
  HoldingClock(platform::File held, std::chrono::milliseconds hold)
      : held_(std::move(held)), hold_(hold) {}
  std::chrono::system_clock::time_point now() override { return inner_.now(); }
  std::chrono::steady_clock::time_point steady_now() override { return inner_.steady_now(); }
  // Closes the held file after the sleep that brings the total slept to hold or more, so the next
  // filesystem attempt finds the file free.
  void sleep_for(std::chrono::milliseconds duration) override {
    inner_.sleep_for(duration);
    if (inner_.total_slept() >= hold_) held_.close();
  }
  std::vector<std::chrono::milliseconds> sleeps() const { return inner_.sleeps(); }

 private:
  knt::test::FakeClock inner_;
  platform::File held_;
  std::chrono::milliseconds hold_;
};

TEST_F(PortableFixture, LockedRootIsRetriedOnTheScheduleThenCommitted) {
  using namespace std::chrono_literals;
  knt::test::write_codex_package(host(package_path_));
  write_previous(host_root());
  // Opened with read sharing only, so the backup of the previous root keeps failing while the
  // clock holds it.
  auto held = platform::open_file(root_ + "\\Codex.exe",
                                  {.access = platform::kAccessRead,
                                   .share = platform::kShareRead,
                                   .disposition = platform::Disposition::OpenExisting});
  ASSERT_TRUE(held);
  // Totals slept are 50, 150, 350, 750 and 1550 ms; only the fifth sleep passes 1000 ms and closes
  // the file, so the sixth attempt succeeds after five retries.
  auto clock = std::make_shared<HoldingClock>(std::move(*held), 1000ms);
  // set_clock returns the clock it replaces, which is restored right after install so other tests
  // are not affected.
  auto previous = platform::set_clock(clock);
  auto installed = install(request(), [](std::string_view) {
    return common::Expected<bool, std::string>(false);
  });
  platform::set_clock(previous);
  ASSERT_TRUE(installed) << log_.text();
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::milliseconds>{50ms, 100ms, 200ms, 400ms, 800ms}));
  const auto retries = events("phase=portable_filesystem event=retry");
  ASSERT_EQ(retries.size(), 5u);
  EXPECT_TRUE(retries[0].ends_with(
      "detail=operation=backup current portable install attempt=1 raw_os_error=Some(32) delay_ms=50"))
      << retries[0];
  EXPECT_TRUE(retries[4].ends_with("attempt=5 raw_os_error=Some(32) delay_ms=800"));
  EXPECT_EQ(read(host_root() / ".corvanta-portable"), "26.2.0.0");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::portable
