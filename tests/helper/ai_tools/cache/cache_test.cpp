// The cache folder choice on machines whose volumes the test describes in machine.json.
#include "ai_tools/cache/cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <memory>

#include "helper/log_capture.h"
#include "platform/clock.h"
#include "platform/process_id.h"
#include "settings/settings.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::cache {
namespace {

using nlohmann::json;

// Bytes in a GiB, 2^30; the default C: volume's 200 * kGiB is the 214748364800 available bytes the
// scan logs for it.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
// The folder expected whenever C: wins, because C:'s candidate is this local data folder and not a
// folder at the drive root.
constexpr const char* kLocalCache = "C:\\Users\\User\\AppData\\Local\\Corvanta_cache";

// Builds one row of the machine's volume list; free_bytes comes back from check_candidate as
// available_bytes, as the describe test shows for C:'s 200 GiB.
json volume(const char* letter, const char* drive_type, const char* bus, const char* media,
            uint64_t free_bytes) {
  return {{"letter", letter}, {"drive_type", drive_type}, {"bus", bus}, {"media", media},
          {"free_bytes", free_bytes}};
}

// C: a fixed HDD holding the user's data, with room.
json system_drive() { return volume("C", "fixed", "SATA", "HDD", 200 * kGiB); }

// Each test gets a scratch machine built from a volume list, only C: by default, plus a
// debug-level log capture; the helpers use the same settings file that resolve_cache_directory is
// given.
class CacheTest : public ::testing::Test {
 protected:
  // Every machine lists this mounted folder as a fixed NVMe SSD with 900 GiB free; a remembered
  // folder under it still fails its check.
  explicit CacheTest(json volumes = json::array({system_drive()}))
      : machine_({{"volumes", std::move(volumes)},
                  {"mounted_folders", json::array({{{"path", "C:\\Mounts\\Data"},
                                                    {"drive_type", "fixed"},
                                                    {"bus", "NVMe"},
                                                    {"media", "SSD"},
                                                    {"free_bytes", 900 * kGiB}}})}}) {}

  std::string settings_path() { return settings::config_ini_path(); }
  // The ASSERT inside this void helper ends only the helper on a failed write, so the calling test
  // keeps running.
  void remember(const std::string& directory) {
    ASSERT_TRUE(settings::write_ini_value(settings_path(), kSettingsSection, kSettingsKey, directory));
  }
  // The outer result says whether the read worked, and a failed read is recorded as a test
  // failure; the inner optional is the stored value, nullopt when none is stored.
  std::optional<std::string> remembered() {
    auto value = settings::read_ini_value(settings_path(), kSettingsSection, kSettingsKey);
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
  }
  bool exists(const std::string& windows_path) {
    return std::filesystem::exists(machine_.host(windows_path));
  }
  void use_volumes(json volumes) { machine_.set("volumes", std::move(volumes)); }

  knt::test::ScratchMachine machine_;
  knt::test::LogCapture log_{"debug"};
};

// A remembered D: folder on an SSD passes its check, so no scan runs: nothing is selected or
// rejected in the log and the settings file keeps its write time.
TEST_F(CacheTest, ARememberedFolderThatPassesIsUsedWithoutAScan) {
  use_volumes(json::array({system_drive(), volume("D", "fixed", "SATA", "SSD", 50 * kGiB)}));
  // Only D:'s root is made; the remembered folder is absent, so its check probes a new folder and
  // leaves none behind.
  std::filesystem::create_directories(machine_.host("D:\\"));
  remember("D:\\Corvanta_cache");
  const auto before = std::filesystem::last_write_time(machine_.host(settings_path()));
  auto chosen = resolve_cache_directory(settings_path());
  ASSERT_TRUE(chosen) << chosen.error().code;
  EXPECT_EQ(*chosen, "D:\\Corvanta_cache");
  EXPECT_EQ(std::filesystem::last_write_time(machine_.host(settings_path())), before);
  EXPECT_TRUE(log_.messages_starting("ai_tools cache_selected").empty());
  EXPECT_TRUE(log_.messages_starting("ai_tools cache_candidate_rejected").empty());
  EXPECT_FALSE(exists("D:\\Corvanta_cache"));  // the probe's folder is gone again
}

// Each remembered folder fails its check, so the scan runs and the local candidate on C: wins.
TEST_F(CacheTest, ARememberedFolderThatFailsFallsBackToTheScan) {
  // Each entry is stored in turn and fails for its own reason; resolving then scans, picks the
  // local folder on C: and writes it back as the remembered value.
  const char* remembered_folders[] = {
      "D:\\Other",                        // not named Corvanta_cache
      "E:\\Corvanta_cache",               // a drive that was removed
      "C:\\Mounts\\Data\\Corvanta_cache",  // a volume mounted on a folder
  };
  std::filesystem::create_directories(machine_.host("C:\\Mounts\\Data"));
  for (const char* folder : remembered_folders) {
    remember(folder);
    auto chosen = resolve_cache_directory(settings_path());
    ASSERT_TRUE(chosen) << folder;
    EXPECT_EQ(*chosen, kLocalCache) << folder;
    EXPECT_EQ(remembered(), std::optional<std::string>(kLocalCache)) << folder;
  }
  EXPECT_EQ(log_.messages_starting("ai_tools cache_volume_device_path_unsupported "
                                   "root=C:\\Mounts\\Data\\ normalized=none").size(), 1u);
  // Three scans, one per remembered folder, each select C: as Hdd with 214748364800 available
  // bytes.
  EXPECT_EQ(log_.messages_starting("ai_tools cache_selected directory=" + std::string(kLocalCache) +
                                   " volume=C:\\ media=Hdd available_bytes=" +
                                   std::to_string(200 * kGiB)).size(), 3u);
}

// Each case builds a machine, resolves, and checks both the chosen folder and the remembered one.
TEST_F(CacheTest, CandidatesAreRankedByMediaThenExistingThenSpace) {
  struct Case {
    const char* name;
    json volumes;
    std::vector<std::string> existing;
    std::string chosen;
  };
  // D's SSD with 10 GiB beats E's HDD with 500 GiB; E's existing folder beats D with 400 GiB;
  // between two SSDs, E's 8 GiB on SAS beats D's 4 GiB on NVMe; unknown media beats C's HDD; and
  // C's 30 GiB NVMe SSD wins with the local folder.
  const Case cases[] = {
      {"ssd before hdd",
       json::array({system_drive(), volume("D", "fixed", "SATA", "SSD", 10 * kGiB),
                    volume("E", "fixed", "SATA", "HDD", 500 * kGiB)}),
       {}, "D:\\Corvanta_cache"},
      {"existing folder first",
       json::array({system_drive(), volume("D", "fixed", "NVMe", "SSD", 400 * kGiB),
                    volume("E", "fixed", "SATA", "SSD", 1 * kGiB)}),
       {"E:\\Corvanta_cache"}, "E:\\Corvanta_cache"},
      {"more space",
       json::array({system_drive(), volume("D", "fixed", "NVMe", "SSD", 4 * kGiB),
                    volume("E", "fixed", "SAS", "SSD", 8 * kGiB)}),
       {}, "E:\\Corvanta_cache"},
      {"unknown media between ssd and hdd",
       json::array({system_drive(), volume("D", "fixed", "RAID", "unknown", 4 * kGiB)}),
       {}, "D:\\Corvanta_cache"},
      {"local data folder on the best drive",
       json::array({volume("C", "fixed", "NVMe", "SSD", 30 * kGiB),
                    volume("D", "fixed", "SATA", "SSD", 10 * kGiB)}),
       {}, kLocalCache},
  };
  for (const Case& c : cases) {
    use_volumes(c.volumes);
    for (const std::string& folder : c.existing) std::filesystem::create_directories(machine_.host(folder));
    for (const auto& row : c.volumes) {
      std::filesystem::create_directories(machine_.host(row["letter"].get<std::string>() + ":\\"));
    }
    auto chosen = resolve_cache_directory(settings_path());
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(*chosen, c.chosen) << c.name;
    EXPECT_EQ(remembered(), std::optional<std::string>(c.chosen)) << c.name;
    // Only a drive-root cache folder that existed before may remain; every new folder the scan
    // probed, the winner's included, is removed again.
    for (const auto& row : c.volumes) {
      const std::string folder = row["letter"].get<std::string>() + ":\\Corvanta_cache";
      const bool kept = std::find(c.existing.begin(), c.existing.end(), folder) != c.existing.end();
      EXPECT_EQ(exists(folder), kept) << c.name << " " << folder;
    }
    for (const std::string& folder : c.existing) std::filesystem::remove_all(machine_.host(folder));
    ASSERT_TRUE(settings::write_ini_value(settings_path(), kSettingsSection, kSettingsKey, ""));
  }
}

TEST_F(CacheTest, EveryRejectionKindIsLoggedAndOnlyRemovesItsCandidate) {
  // 60 MiB, 62914560 bytes, below the 67108864 the space check's log line gives as required.
  json ssd_low = volume("H", "fixed", "SATA", "SSD", 60ull * 1024 * 1024);
  json broken = volume("I", "fixed", "SATA", "SSD", 10 * kGiB);
  broken["device_error"] = 21;
  use_volumes(json::array({volume("C", "fixed", "SATA", "HDD", 100 * kGiB),
                           volume("D", "fixed", "USB", "SSD", 100 * kGiB),
                           volume("E", "removable", "SD", "SSD", 100 * kGiB),
                           volume("F", "remote", "Unknown", "unknown", 100 * kGiB),
                           volume("G", "fixed", "IEEE1394", "HDD", 100 * kGiB), ssd_low, broken}));
  auto chosen = resolve_cache_directory(settings_path());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, kLocalCache);
  const auto rejected = log_.messages_starting("ai_tools cache_candidate_rejected");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"D", "CACHE_VOLUME_EXTERNAL"}, {"E", "CACHE_VOLUME_NOT_FIXED"},
      {"F", "CACHE_VOLUME_NOT_FIXED"}, {"G", "CACHE_VOLUME_EXTERNAL"},
      {"H", "CACHE_DISK_SPACE_LOW"}, {"I", "CACHE_IO_FAILED"}};
  ASSERT_EQ(rejected.size(), expected.size()) << log_.text();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(rejected[i].starts_with("ai_tools cache_candidate_rejected directory=" +
                                        expected[i].first + ":\\Corvanta_cache code=" +
                                        expected[i].second + " message="))
        << rejected[i];
  }
  EXPECT_EQ(log_.messages_starting("ai_tools cache_space_below_margin volume=H:\\ available=62914560 "
                                   "required=67108864").size(), 1u);
  EXPECT_EQ(log_.messages_starting("ai_tools cache_access_failed technical_error=").size(), 1u);
}

// C: is on USB and D: is a cdrom volume with 0 bytes free, so no candidate remains: resolving
// fails with CACHE_DIRECTORY_UNAVAILABLE and nothing is remembered.
TEST_F(CacheTest, NoUsableDriveIsUnavailable) {
  use_volumes(json::array({volume("C", "fixed", "USB", "SSD", 100 * kGiB),
                           volume("D", "cdrom", "ATAPI", "unknown", 0)}));
  auto chosen = resolve_cache_directory(settings_path());
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().code, "CACHE_DIRECTORY_UNAVAILABLE");
  EXPECT_EQ(chosen.error().kind, AiToolsErrorKind::CacheDirectoryUnavailable);
  EXPECT_EQ(remembered(), std::nullopt);
}

// The folder name is matched without regard to case, so a differently cased path is accepted on
// C:, described as Hdd with 200 GiB and marked as existing.
TEST_F(CacheTest, CheckCandidateAcceptsAndDescribesAVolume) {
  std::filesystem::create_directories(machine_.host("C:\\Corvanta_cache"));
  auto candidate = check_candidate("C:\\corvanta_CACHE");
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->volume, "C:\\");
  EXPECT_EQ(candidate->media, CacheMedia::Hdd);
  EXPECT_TRUE(candidate->existed);
  EXPECT_EQ(candidate->available_bytes, 200 * kGiB);
  EXPECT_TRUE(exists("C:\\Corvanta_cache"));  // an existing folder stays
  EXPECT_TRUE(std::filesystem::is_empty(machine_.host("C:\\Corvanta_cache")));
  EXPECT_EQ(log_.messages_starting("ai_tools inspect_volume_resolved root=C:\\ "
                                   "device_path=\\\\.\\C:").size(), 1u);

  // A name that only starts with the expected folder name is refused with CACHE_DIRECTORY_INVALID.
  auto invalid = check_candidate("C:\\Corvanta_cache2");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "CACHE_DIRECTORY_INVALID");
}

// A negative result ranks the first candidate ahead; the keys apply in order: media (Ssd before
// Unknown before Hdd), an existing folder even with 1 byte against 100, more bytes, then the
// directory, where C: comes before D:; equal candidates give 0.
TEST(CompareCandidates, FirstDifferenceDecides) {
  const CacheCandidate base{.directory = "D:\\Corvanta_cache", .volume = "D:\\",
                            .available_bytes = 100, .existed = false, .media = CacheMedia::Ssd};
  auto with = [&](auto change) {
    CacheCandidate c = base;
    change(c);
    return c;
  };
  EXPECT_TRUE(compare_candidates(base, with([](auto& c) { c.media = CacheMedia::Unknown; })) < 0);
  EXPECT_TRUE(compare_candidates(with([](auto& c) { c.media = CacheMedia::Unknown; }),
                               with([](auto& c) { c.media = CacheMedia::Hdd; })) < 0);
  EXPECT_TRUE(compare_candidates(with([](auto& c) { c.existed = true; c.available_bytes = 1; }), base) < 0);
  EXPECT_TRUE(compare_candidates(with([](auto& c) { c.available_bytes = 101; }), base) < 0);
  EXPECT_TRUE(compare_candidates(with([](auto& c) { c.directory = "C:\\Corvanta_cache"; }), base) < 0);
  EXPECT_TRUE(compare_candidates(base, base) == 0);
}

// With its second argument false, the probe makes the folder and any missing parent, then removes
// only the folder; with true it leaves the folder in place, empty.
TEST(ProbeWrite, LeavesNoFileAndRemovesANewFolder) {
  knt::test::ScratchMachine machine;
  knt::test::LogCapture log("off");
  ASSERT_TRUE(probe_write("C:\\Deep\\Corvanta_cache", false));
  EXPECT_FALSE(std::filesystem::exists(machine.host("C:\\Deep\\Corvanta_cache")));
  EXPECT_TRUE(std::filesystem::exists(machine.host("C:\\Deep")));
  ASSERT_TRUE(probe_write("C:\\Deep\\Corvanta_cache", true));
  EXPECT_TRUE(std::filesystem::is_empty(machine.host("C:\\Deep\\Corvanta_cache")));
}

// Probe files of runs killed while probing go with the next probe; a running helper's stays.
TEST(ProbeWrite, RemovesTheProbeFilesOfKilledRuns) {
  knt::test::ScratchMachine machine;
  knt::test::LogCapture log("off");
  const auto folder = machine.host("C:\\Corvanta_cache");
  std::filesystem::create_directories(folder);
  // Unlike live, whose first number is this process's id, this name carries a different id, so the
  // probe treats the file as a killed run's and removes it.
  const std::string dead = ".write-test-1-1733900000000000000-1.tmp";
  const std::string live = ".write-test-" + std::to_string(platform::current_process_id()) + "-5-2.tmp";
  for (const std::string& name : {dead, live}) std::ofstream(folder / name) << "probe";
  ASSERT_TRUE(probe_write("C:\\Corvanta_cache", true));
  EXPECT_FALSE(std::filesystem::exists(folder / dead));
  EXPECT_TRUE(std::filesystem::exists(folder / live));
}

// The real time; the first time the probe's name is made (between making the folder and
// creating the probe file in it) `between` runs, as another run's step would there.
class InterleavingClock final : public platform::Clock {
 public:
  explicit InterleavingClock(std::function<void()> between) : between_(std::move(between)) {}
  // std::exchange empties between_ before the step runs, so only the first now() call runs it;
  // later calls just return the real time.
  std::chrono::system_clock::time_point now() override {
    if (auto step = std::exchange(between_, nullptr)) step();
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }

 private:
  std::function<void()> between_;
};

// Another run probing the same new folder removes it, found empty, right after this run made it:
// this run makes it again and its probe passes.
TEST(ProbeWrite, AFolderAnotherRunRemovedBeforeTheProbeIsMadeAgain) {
  knt::test::ScratchMachine machine;
  knt::test::LogCapture log("off");
  const auto folder = machine.host("C:\\Corvanta_cache");
  // set_clock returns the clock it replaces; the step removes the folder the probe has just made,
  // before the probe file goes into it.
  auto previous = platform::set_clock(
      std::make_shared<InterleavingClock>([&] { std::filesystem::remove(folder); }));
  auto probed = probe_write("C:\\Corvanta_cache", false);
  platform::set_clock(previous);
  EXPECT_TRUE(probed) << probed.error().code;
  EXPECT_FALSE(std::filesystem::exists(folder));  // made by this probe, removed again after it
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::cache
