// platformctl run by a user who may read a machine made by another account but write neither its
// folder nor machine.db: every read works while no writer has changes waiting in the log beside
// the file (machine.db-wal), including a log a writer ended after its header; with changes
// waiting that such a user cannot read, every read that needs them says why. The reads run as
// that user: as uid 65534 when the test runs as root, whom file modes do not stop.
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/package_store.h"
#include "platform/registry.h"
#include "support/host_files.h"
#include "support/previous_build_store.h"
#include "support/scratch_machine.h"
#include "support/watched_child.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr uid_t kReader = 65534;  // nobody, nogroup
constexpr size_t kLogHeaderBytes = 32;

// What one run of platformctl gave.
struct Shown {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string read_back(int fd) {
  std::string text;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got = 0; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(fd);
  return text;
}

// Runs "platformctl <command>" (words split at blanks) on the machine PLATFORM_ROOT names, as
// the reader: this user, or uid and gid 65534 without other groups when this user is root.
Shown run_as_reader(const std::string& command) {
  std::vector<std::string> words{KNT_PLATFORMCTL};
  std::istringstream split(command);
  for (std::string word; split >> word;) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int out = ::memfd_create("platformctl-out", 0);
  const int err = ::memfd_create("platformctl-err", 0);
  const bool drop = ::geteuid() == 0;
  const knt::test::WatchedChild ended = knt::test::run_watched(
      [&] {
        if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) return 124;
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(kReader) != 0 ||
                     ::setuid(kReader) != 0)) {
          return 123;
        }
        ::execv(argv[0], argv.data());
        return 122;
      },
      std::numeric_limits<uint64_t>::max(), std::chrono::minutes(2));
  return Shown{.exit_code = ended.exit_code.value_or(-1), .out = read_back(out), .err = read_back(err)};
}

// Whether a user other than the owner may enter every folder on the way to `folder`.
bool others_may_enter(const fs::path& folder) {
  for (fs::path at = folder;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) return true;
  }
}

// Every command that only reads, each on a part of machine.db.
constexpr const char* kReads[] = {
    "calls",     "dialogs",  "env",           "firewall",     "package list",
    "path C:\\", "ps",       "reboot --list", "reg query HKCU\\Software\\Corvanta", "registrations",
    "services",  "shell",    "shortcuts",     "windows",
};

// What lies beside machine.db when the reader comes.
enum class Log {
  None,                   // nothing: the last connection checkpointed the log and removed it
  HeaderWithItsIndex,     // a log of its header alone, and an index (-shm) of earlier changes
  HeaderAlone,            // a log of its header alone
  ChangesWithTheirIndex,  // a log whose change the file lacks, and its index
  ChangesAlone,           // a log whose change the file lacks, without its index
};

struct LogCase {
  const char* name;
  Log log;
};

void PrintTo(const LogCase& log_case, std::ostream* out) { *out << log_case.name; }

class ReaderWithoutWriteRights : public ::testing::TestWithParam<LogCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::package_store::add_registration(
        {.name = "Claude", .version = {1, 0, 3218, 0}}));
    ASSERT_TRUE(reg::create_key({reg::Root::CurrentUser, "Software\\Corvanta"}));
    ASSERT_NO_FATAL_FAILURE(set_channel("stable"));
    ASSERT_NO_FATAL_FAILURE(leave_log(GetParam().log));
    // Made by this user with modes others may read; the reader may write none of it.
    for (const auto& entry : fs::recursive_directory_iterator(machine_.root())) {
      fs::permissions(entry.path(),
                      entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                           : fs::perms::others_read,
                      fs::perm_options::add);
    }
    fs::permissions(machine_.root(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    ASSERT_TRUE(others_may_enter(machine_.root())) << machine_.root();
    ASSERT_TRUE(others_may_enter(fs::path(KNT_PLATFORMCTL).parent_path())) << KNT_PLATFORMCTL;
    for (const fs::path& file : database_files()) fs::permissions(file, kNoWrite, fs::perm_options::remove);
  }

  void TearDown() override {
    for (const fs::path& file : database_files()) {
      std::error_code ec;
      fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
    }
  }

  static constexpr fs::perms kNoWrite =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

  fs::path db() const { return machine_.root() / "machine.db"; }
  fs::path beside(const char* suffix) const { return db().string() + suffix; }

  // The machine's folder and the files of machine.db there are.
  std::vector<fs::path> database_files() const {
    std::vector<fs::path> files{machine_.root(), db()};
    for (const char* suffix : {"-wal", "-shm"}) {
      if (fs::exists(beside(suffix))) files.push_back(beside(suffix));
    }
    return files;
  }

  void set_channel(const std::string& channel) {
    ASSERT_TRUE(reg::set_value({reg::Root::CurrentUser, "Software\\Corvanta"}, "Channel",
                               reg::Value::string(channel)));
  }

  void leave_log(Log log) {
    // The log of the writes so far, and its index, as a writer leaves them while it runs.
    ASSERT_GT(fs::file_size(beside("-wal")), kLogHeaderBytes);
    const std::string header = knt::test::read_host_file(beside("-wal")).substr(0, kLogHeaderBytes);
    const std::string index = knt::test::read_host_file(beside("-shm"));
    ASSERT_NO_FATAL_FAILURE(knt::test::close_machine_database(db()));
    ASSERT_FALSE(fs::exists(beside("-wal")));
    ASSERT_FALSE(fs::exists(beside("-shm")));
    switch (log) {
      case Log::None:
        return;
      case Log::HeaderWithItsIndex:
        knt::test::write_host_file(beside("-shm"), index);
        [[fallthrough]];
      case Log::HeaderAlone:
        knt::test::write_host_file(beside("-wal"), header);
        return;
      case Log::ChangesWithTheirIndex:
      case Log::ChangesAlone:
        ASSERT_NO_FATAL_FAILURE(set_channel("pending"));
        ASSERT_GT(fs::file_size(beside("-wal")), kLogHeaderBytes);
        if (log == Log::ChangesAlone) fs::remove(beside("-shm"));
        return;
    }
  }

  knt::test::ScratchMachine machine_;
};

TEST_P(ReaderWithoutWriteRights, ReadsOrSaysWhyNot) {
  if (::geteuid() != 0) {
    ASSERT_NE(::access(db().c_str(), W_OK), 0);
  }
  const bool readable = GetParam().log != Log::ChangesAlone;
  for (const char* read : kReads) {
    const Shown shown = run_as_reader(read);
    if (readable) {
      EXPECT_EQ(shown.exit_code, 0) << read << ": " << shown.err;
    } else if (shown.exit_code != 0) {
      EXPECT_EQ(shown.exit_code, 1) << read << ": " << shown.err;
      EXPECT_NE(shown.err.find("the changes a writer left pending in " + beside("-wal").string()),
                std::string::npos)
          << read << ": " << shown.err;
      EXPECT_NE(shown.err.find("(5)"), std::string::npos) << read << ": " << shown.err;
    }
  }
  const Shown packages = run_as_reader("package list");
  const Shown registry = run_as_reader("reg query HKCU\\Software\\Corvanta");
  if (!readable) {
    EXPECT_EQ(packages.exit_code, 1) << packages.err;
    EXPECT_EQ(registry.exit_code, 1) << registry.err;
    return;
  }
  EXPECT_NE(packages.out.find("  Claude 1.0.3218.0 x64"), std::string::npos) << packages.out;
  const bool pending = GetParam().log == Log::ChangesWithTheirIndex;
  EXPECT_NE(registry.out.find(pending ? "pending" : "stable"), std::string::npos) << registry.out;
  const Shown refused = run_as_reader("package add Gemini 1.0.0.0");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("The media is write protected. (19)"), std::string::npos)
      << refused.err;
}

INSTANTIATE_TEST_SUITE_P(
    Logs, ReaderWithoutWriteRights,
    ::testing::Values(LogCase{"None", Log::None},
                      LogCase{"HeaderWithItsIndex", Log::HeaderWithItsIndex},
                      LogCase{"HeaderAlone", Log::HeaderAlone},
                      LogCase{"ChangesWithTheirIndex", Log::ChangesWithTheirIndex},
                      LogCase{"ChangesAlone", Log::ChangesAlone}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
