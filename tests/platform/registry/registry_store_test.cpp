// machine.db under stress: a damaged file gives a clear error, and several processes may write
// at once.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace {
using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace win32 = platform::win32;
using knt::test::ScratchMachine;

const reg::KeyPath kCorvanta{.root = reg::Root::CurrentUser, .subkey = "Software\\Corvanta"};

// Truncates before writing, so a shorter byte string replaces the whole file instead of leaving
// the old tail behind it; it is used both to plant garbage and to put back the damaged copy.
void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A machine is recorded when it is made; these tests start from a machine without machine.db.
void remove_machine_db(const ScratchMachine& scratch) {
  // The log and shared-memory files go with the main file, so nothing left from the recorded
  // machine can be applied to the new file; removing a name that does not exist is not an error
  // here.
  for (const char* name : {"machine.db", "machine.db-wal", "machine.db-shm"}) {
    fs::remove(scratch.root() / name);
  }
}

// Both the code and the file name are checked, so the error tells the user which file is damaged
// and not just that something failed.
void expect_bad_database(const platform::Error& error) {
  EXPECT_EQ(error.code, win32::kBadDbFormat) << error.message;
  EXPECT_NE(error.message.find("machine.db"), std::string::npos) << error.message;
}

TEST(RegistryStoreTest, AFileThatIsNotADatabaseGivesBadDbFormatAndIsLeftAlone) {
  ScratchMachine scratch;
  remove_machine_db(scratch);
  const fs::path db = scratch.root() / "machine.db";
  // Two 4096-byte pages of one repeated character, so the file cannot begin with a database
  // header.
  const std::string garbage(8192, 'x');
  write_file(db, garbage);

  // A write and a read are both tried, so neither path may quietly start a fresh database over the
  // bad file.
  auto created = reg::create_key(kCorvanta);
  ASSERT_FALSE(created);
  expect_bad_database(created.error());
  auto read = reg::query_value(kCorvanta, "UnionId");
  ASSERT_FALSE(read);
  expect_bad_database(read.error());
  // Byte-for-byte equal afterwards: the store reported the damage without rewriting or
  // reinitialising the file.
  EXPECT_EQ(read_host_file(db), garbage);
}

TEST(RegistryStoreTest, DamagedPagesGiveBadDbFormat) {
  ScratchMachine scratch;
  // Fifty keys with 200-byte values give at least 50 × 200 = 10000 bytes of value data, so the
  // tables spread beyond the first page and the size check below holds.
  for (int i = 0; i < 50; ++i) {
    const reg::KeyPath sub{.root = reg::Root::CurrentUser,
                           .subkey = "Software\\Corvanta\\K" + std::to_string(i)};
    ASSERT_TRUE(reg::create_key(sub));
    ASSERT_TRUE(reg::set_value(sub, "v", reg::Value::string(std::string(200, 'v'))));
  }
  // Everything is copied from the write-ahead log into the file first, so that the file alone
  // holds the tables. Then the first page (the file header and the list of tables) stays and the
  // pages of the tables themselves are overwritten.
  const fs::path db = scratch.root() / "machine.db";
  sqlite3* handle = nullptr;
  // Opened with the SQLite library directly so that the checkpoint runs on this exact file; the
  // checkpoint moves the log into the main file, and closing the last connection then removes the
  // log, which is checked next.
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_close(handle), SQLITE_OK);
  ASSERT_FALSE(fs::exists(scratch.root() / "machine.db-wal"));
  std::string bytes = read_host_file(db);
  ASSERT_GT(bytes.size(), 8192u);
  // The first 4096 bytes are kept; every later byte, including all table pages, gets one repeated
  // value.
  std::fill(bytes.begin() + 4096, bytes.end(), '\xa5');
  write_file(db, bytes);

  // Listing subkeys has to read the table pages, so it reaches the damage even though the header
  // still reads.
  auto read = reg::subkeys(kCorvanta);
  ASSERT_FALSE(read);
  expect_bad_database(read.error());
}

// Each child writes its own values into one shared key and its own keys, through its own
// connections, starting on a machine.db that does not exist yet.
constexpr int kWriters = 4;
// With four writers this gives 4 × 150 = 600 distinct value names in the shared key.
constexpr int kValuesPerWriter = 150;

// Turns create_key's Result into a Status, so all four steps of a round can chain through one
// `done`.
platform::Status as_status(const platform::Result<reg::KeyCreated>& created) {
  if (created) return {};
  return created.error();
}

bool write_as_child(int writer) {
  for (int i = 0; i < kValuesPerWriter; ++i) {
    // The writer's own keys cycle through K0 to K9 by i % 10, so each of the 10 keys ends up with
    // 150 / 10 = 15 values.
    const reg::KeyPath own{.root = reg::Root::CurrentUser,
                           .subkey = "Software\\Race\\W" + std::to_string(writer) + "\\K" +
                                     std::to_string(i % 10)};
    // Every writer uses this one HKLM key, so all of them contend on the same key and its values.
    const reg::KeyPath shared{.root = reg::Root::LocalMachine, .subkey = "SOFTWARE\\Race"};
    const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
    // The shared key is created again in every round; after the first success it already exists,
    // which still counts as success.
    platform::Status done = as_status(reg::create_key(shared));
    if (done) done = as_status(reg::create_key(own));
    if (done) done = reg::set_value(shared, name, reg::Value::dword(static_cast<uint32_t>(i)));
    if (done) done = reg::set_value(own, name, reg::Value::qword(static_cast<uint64_t>(writer)));
    // The first failing step ends this writer, and its exit code of 1 fails the parent's status
    // check.
    if (!done) {
      // The parent's test output shows what went wrong in the child.
      std::fprintf(stderr, "writer %d, value %d: %s\n", writer, i, done.error().message.c_str());
      return false;
    }
  }
  return true;
}

TEST(RegistryStoreTest, SeveralProcessesWriteAtOnceAndNothingIsLost) {
  ScratchMachine scratch;
  remove_machine_db(scratch);
  ASSERT_FALSE(fs::exists(scratch.root() / "machine.db"));
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    // std::_Exit runs no destructors and no atexit handlers, so the child neither tears down the
    // scratch machine nor runs the test framework's shutdown.
    if (pid == 0) std::_Exit(write_as_child(writer) ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Each child is waited for in turn; a child that failed shows up through its exit status, and
    // its own message is on stderr.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  auto shared = reg::values({.root = reg::Root::LocalMachine, .subkey = "SOFTWARE\\Race"});
  ASSERT_TRUE(shared) << shared.error().message;
  // A lost write from any writer would show here as fewer than the 600 names.
  EXPECT_EQ(shared->size(), static_cast<size_t>(kWriters * kValuesPerWriter));
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
      auto value = reg::query_value({.root = reg::Root::LocalMachine, .subkey = "SOFTWARE\\Race"},
                                    name);
      ASSERT_TRUE(value) << name << ": " << value.error().message;
      // Each shared value holds its round number, so a value overwritten by another writer's round
      // would not match.
      EXPECT_EQ(value->as_dword().value(), static_cast<uint32_t>(i));
    }
    const std::string own = "Software\\Race\\W" + std::to_string(writer);
    auto own_keys = reg::subkeys({.root = reg::Root::CurrentUser, .subkey = own});
    ASSERT_TRUE(own_keys);
    // Exactly K0 to K9: no own key was lost or created twice.
    ASSERT_EQ(own_keys->size(), 10u);
    for (const std::string& sub : *own_keys) {
      auto own_values = reg::values({.root = reg::Root::CurrentUser, .subkey = own + "\\" + sub});
      ASSERT_TRUE(own_values);
      EXPECT_EQ(own_values->size(), static_cast<size_t>(kValuesPerWriter / 10));
      for (const auto& named : *own_values) {
        // Every value under a writer's own keys carries that writer's number, so no write landed
        // under another writer's key.
        EXPECT_EQ(named.value.as_qword().value(), static_cast<uint64_t>(writer));
      }
    }
  }
}

}  // namespace
