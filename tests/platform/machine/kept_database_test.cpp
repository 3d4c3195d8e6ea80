// KeepMachineDatabaseOpen: a thread's run of machine calls shares one machine.db connection, and
// still sees what other connections wrote, a file replaced by another hand and another machine.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "support/scratch_machine.h"

namespace {
namespace fs = std::filesystem;
namespace reg = platform::registry;
using knt::test::ScratchMachine;

const reg::KeyPath kKey{.root = reg::Root::CurrentUser, .subkey = "Software\\Corvanta"};

std::optional<uint32_t> dword(std::string_view name) {
  auto value = reg::query_value(kKey, name);
  if (!value) return std::nullopt;
  auto number = value->as_dword();
  if (!number) return std::nullopt;
  return *number;
}

bool set_dword(std::string_view name, uint32_t number) {
  return reg::create_key(kKey) && reg::set_value(kKey, name, reg::Value::dword(number));
}

// Opens the file with a connection of its own, reads from it and closes it: as the last
// connection, it folds the log back into the file and removes it.
bool read_through_another_connection(const fs::path& db) {
  sqlite3* handle = nullptr;
  bool read = sqlite3_open(db.c_str(), &handle) == SQLITE_OK &&
              sqlite3_exec(handle, "SELECT count(*) FROM schema_versions", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
  return sqlite3_close(handle) == SQLITE_OK && read;
}

TEST(KeptDatabaseTest, ARunOfCallsSeesItsOwnChangesAndThoseOfAnotherConnection) {
  ScratchMachine scratch;
  const platform::KeepMachineDatabaseOpen keep;
  for (uint32_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(set_dword("v" + std::to_string(i), i));
    EXPECT_EQ(dword("v" + std::to_string(i)), i);
  }
  // A thread outside any scope opens a connection of its own, as another process would.
  bool other_done = false;
  std::thread other([&other_done] { other_done = dword("v7") == 7u && set_dword("other", 42); });
  other.join();
  ASSERT_TRUE(other_done);
  EXPECT_EQ(dword("other"), 42u);
  ASSERT_TRUE(set_dword("after", 1));
  EXPECT_EQ(dword("after"), 1u);
}

TEST(KeptDatabaseTest, AFileReplacedByAnotherHandIsNotHiddenByTheOpenConnection) {
  ScratchMachine scratch;
  const platform::KeepMachineDatabaseOpen keep;
  ASSERT_TRUE(set_dword("v", 1));
  // The open connection still holds the removed files; what is at the path now is not a
  // database.
  for (const char* name : {"machine.db", "machine.db-wal", "machine.db-shm"}) {
    fs::remove(scratch.root() / name);
  }
  const std::string garbage(8192, 'x');
  std::ofstream(scratch.root() / "machine.db", std::ios::binary) << garbage;
  auto read = reg::query_value(kKey, "v");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, platform::win32::kBadDbFormat) << read.error().message;
}

TEST(KeptDatabaseTest, AnotherMachineInTheSameScopeUsesItsOwnFile) {
  const platform::KeepMachineDatabaseOpen keep;
  {
    ScratchMachine first;
    ASSERT_TRUE(set_dword("first", 1));
    EXPECT_EQ(dword("first"), 1u);
  }
  ScratchMachine second;
  EXPECT_FALSE(dword("first").has_value());
  ASSERT_TRUE(set_dword("second", 2));
  EXPECT_EQ(dword("second"), 2u);
}

TEST(KeptDatabaseTest, ScopesNestAndTheLastOneClosesTheConnection) {
  ScratchMachine scratch;
  {
    const platform::KeepMachineDatabaseOpen outer;
    {
      const platform::KeepMachineDatabaseOpen inner;
      ASSERT_TRUE(set_dword("v", 1));
    }
    EXPECT_EQ(dword("v"), 1u);
  }
  // With no connection of ours left open, another hand's connection is the last one: closing it
  // folds the log back into the file and removes it.
  ASSERT_TRUE(read_through_another_connection(scratch.root() / "machine.db"));
  EXPECT_FALSE(fs::exists(scratch.root() / "machine.db-wal"));
  EXPECT_EQ(dword("v"), 1u);
}

TEST(KeptDatabaseTest, InsideAScopeTheConnectionStaysOpenBetweenCalls) {
  ScratchMachine scratch;
  const platform::KeepMachineDatabaseOpen keep;
  ASSERT_TRUE(set_dword("v", 1));
  ASSERT_TRUE(read_through_another_connection(scratch.root() / "machine.db"));
  // Ours is still open, so the log stays.
  EXPECT_TRUE(fs::exists(scratch.root() / "machine.db-wal"));
  EXPECT_EQ(dword("v"), 1u);
}

}  // namespace
