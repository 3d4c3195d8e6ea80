// The machine's exclusive locks (the pending renames list's lock file, the folder of an INI
// file): a writer that waited for one holds, once it goes on, the lock of the file or folder that
// has the name then, not of one another writer replaced meanwhile; and its wait is told in
// debug.log while it lasts.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/pending_renames.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/host_files.h"
#include "support/lock_waits.h"
#include "support/scratch_machine.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using knt::test::blocked_in_flock;
using knt::test::CountingClock;
using knt::test::eventually;

// A flock that this test holds on a file or folder, as another process would.
class Held {
 public:
  explicit Held(const fs::path& path)
      : fd_(::open(path.c_str(), fs::is_directory(path) ? O_RDONLY | O_DIRECTORY : O_RDWR)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path;
  }
  ~Held() { release(); }
  void release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// One kind of lock: its host path, how another writer puts a new one in its place, the waiting
// writer's change, the other writer's change made under the new lock, and the check that both
// were kept.
struct LockCase {
  const char* name;
  std::function<fs::path(knt::test::ScratchMachine&)> prepare;
  std::function<void(const fs::path& lock)> replace;
  std::function<bool()> waiting_change;
  std::function<void(knt::test::ScratchMachine&)> other_change;
  std::function<void()> expect_both;
};

registry::KeyPath session_manager() {
  return {.root = registry::Root::LocalMachine, .subkey = pending_renames::kSessionManagerKey};
}

const LockCase kPendingRenames{
    .name = "the pending renames list",
    .prepare =
        [](knt::test::ScratchMachine& machine) {
          const fs::path lock = machine.root() / "locks" / "pending_renames.lock";
          fs::create_directories(lock.parent_path());
          knt::test::write_host_file(lock, "");
          return lock;
        },
    .replace =
        [](const fs::path& lock) {
          knt::test::write_host_file(lock.string() + ".new", "");
          fs::rename(lock.string() + ".new", lock);
        },
    .waiting_change = [] { return pending_renames::delete_at_reboot("C:\\App\\mine.txt").ok(); },
    .other_change =
        [](knt::test::ScratchMachine&) {
          const std::u16string items = u"\\??\\C:\\App\\theirs.txt" + std::u16string(3, u'\0');
          ASSERT_TRUE(registry::create_key(session_manager(), registry::View::Native64));
          ASSERT_TRUE(registry::set_value(session_manager(), pending_renames::kValueName,
                                          {.type = registry::Type::MultiSz,
                                           .data = text::utf16_to_le_bytes(items)},
                                          registry::View::Native64));
        },
    .expect_both =
        [] {
          auto pending = pending_renames::pending();
          ASSERT_TRUE(pending);
          std::vector<std::string> sources;
          for (const auto& operation : *pending) sources.push_back(operation.source);
          EXPECT_EQ(sources,
                    (std::vector<std::string>{"C:\\App\\theirs.txt", "C:\\App\\mine.txt"}));
        },
};

const LockCase kProfileFolder{
    .name = "the folder of an INI file",
    .prepare =
        [](knt::test::ScratchMachine& machine) {
          const fs::path folder = machine.host("C:\\Cfg");
          fs::create_directories(folder);
          return folder;
        },
    .replace =
        [](const fs::path& folder) {
          fs::rename(folder, folder.string() + ".old");
          fs::create_directory(folder);
        },
    .waiting_change =
        [] {
          return profile::write_private_profile_string(
                     "C:\\Cfg\\app.ini", {.section = u"s", .key = u"mine", .value = u"1"})
              .ok();
        },
    .other_change =
        [](knt::test::ScratchMachine& machine) {
          knt::test::write_host_file(machine.host("C:\\Cfg\\app.ini"), "[s]\r\ntheirs=1\r\n");
        },
    .expect_both =
        [] {
          for (const char16_t* key : {u"theirs", u"mine"}) {
            EXPECT_EQ(profile::get_private_profile_string(
                          "C:\\Cfg\\app.ini",
                          {.section = u"s", .key = key, .default_value = u"", .buffer_units = 16}),
                      u"1")
                << text::utf16_to_utf8(key);
          }
        },
};

// The kind's name where a test lists its parameter (gtest_list_tests, ctest -N), not its address.
void PrintTo(const LockCase* lock_case, std::ostream* out) { *out << lock_case->name; }

class MachineLocksTest : public ::testing::TestWithParam<const LockCase*> {
 protected:
  void SetUp() override { previous_ = set_clock(clock_); }
  void TearDown() override { set_clock(previous_); }

  knt::test::ScratchMachine machine_;
  std::shared_ptr<CountingClock> clock_ = std::make_shared<CountingClock>();
  std::shared_ptr<Clock> previous_;
};

// The writer waits for the lock; another writer renames a new lock into its place, takes that
// one and lets the old one go; the waiting writer must not go on until the new one is free, so
// the other writer's change, made under it, is kept beside its own.
TEST_P(MachineLocksTest, AWriterThatWaitedHoldsTheLockThatHasTheNameThen) {
  const LockCase& lock_case = *GetParam();
  const fs::path lock = lock_case.prepare(machine_);
  auto old_lock = std::make_unique<Held>(lock);
  std::atomic<bool> done{false};
  bool changed = false;
  std::thread writer([&] {
    changed = lock_case.waiting_change();
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return clock_->sleeps() > 0 || blocked_in_flock(lock) || done; }));
  lock_case.replace(lock);
  Held new_lock(lock);
  old_lock.reset();
  // Two more sleeps: the second follows a look made after the old lock was let go.
  const int sleeps_before = clock_->sleeps();
  ASSERT_TRUE(eventually([&] { return clock_->sleeps() >= sleeps_before + 2 || done; }));
  EXPECT_FALSE(done) << "the writer went on while the lock at the name was held";
  lock_case.other_change(machine_);
  new_lock.release();
  writer.join();
  EXPECT_TRUE(changed);
  lock_case.expect_both();
}

INSTANTIATE_TEST_SUITE_P(Kinds, MachineLocksTest,
                         ::testing::Values(&kPendingRenames, &kProfileFolder),
                         [](const auto& info) {
                           return info.index == 0 ? "PendingRenames" : "ProfileFolder";
                         });

// A wait for a held lock writes when it starts, every 30 seconds while it lasts (what it waits
// for and since when) and when it ends, in debug.log.
TEST_F(MachineLocksTest, AWaitForAHeldLockIsToldWhenItStartsWhileItLastsAndWhenItEnds) {
  const fs::path lock = kPendingRenames.prepare(machine_);
  Held held(lock);
  std::atomic<bool> released{false};
  clock_->at_elapsed(std::chrono::seconds(65), [&] {
    held.release();
    released = true;
  });
  std::thread writer([&] { EXPECT_TRUE(pending_renames::delete_at_reboot("C:\\App\\a.txt")); });
  ASSERT_TRUE(eventually([&] { return released || blocked_in_flock(lock); }));
  if (!released) held.release();
  writer.join();

  // Each line: "<local time> [pid <id>] platform lock_wait_<what> lock=<path> since=<local
  // time>[ waited_s=<n>| waited_ms=<n>]".
  std::vector<std::string> told;
  const std::string log = knt::test::read_host_file(machine_.root() / "debug.log");
  for (size_t at = log.find("platform lock_wait_"); at != std::string::npos;
       at = log.find("platform lock_wait_", at + 1)) {
    told.push_back(log.substr(at, log.find('\n', at) - at));
  }
  ASSERT_EQ(told.size(), 4u) << log;
  const std::string what = " lock=" + lock.string() + " since=";
  const std::string since = told[0].substr(told[0].find(what) + what.size());
  EXPECT_EQ(told[0], "platform lock_wait_started" + what + since);
  EXPECT_TRUE(told[1].starts_with("platform lock_wait_continues" + what + since + " waited_s=3"))
      << told[1];
  EXPECT_TRUE(told[2].starts_with("platform lock_wait_continues" + what + since + " waited_s=6"))
      << told[2];
  EXPECT_TRUE(told[3].starts_with("platform lock_wait_ended" + what + since + " waited_ms=65"))
      << told[3];
  // The clock's start as local time: a date and a time to the millisecond.
  EXPECT_EQ(since.size(), std::string("2024-03-01 08:00:00.000").size()) << since;
}

}  // namespace
}  // namespace platform
