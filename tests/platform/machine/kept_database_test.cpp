// KeepMachineDatabaseOpen: a thread's run of machine calls shares one machine.db connection, and
// still sees what other connections wrote, a file replaced by another hand and another machine.
// The kept connection also keeps its prepared queries: reused ones start afresh, and they follow
// a schema another connection changed.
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

TEST(KeptDatabaseTest, KeptQueriesStartAfreshAndFollowASchemaChangedElsewhere) {
  ScratchMachine scratch;
  const platform::KeepMachineDatabaseOpen keep;
  // The same queries again and again, with other arguments, a missing name among them, and
  // subkeys and values listed while the tree is built and torn down.
  for (int round = 0; round < 3; ++round) {
    for (uint32_t i = 0; i < 5; ++i) {
      const reg::KeyPath child{kKey.root, kKey.subkey + "\\k" + std::to_string(i)};
      ASSERT_TRUE(reg::create_key(child));
      ASSERT_TRUE(reg::set_value(child, "n", reg::Value::dword(i + 10u * round)));
    }
    for (uint32_t i = 0; i < 5; ++i) {
      const reg::KeyPath child{kKey.root, kKey.subkey + "\\k" + std::to_string(i)};
      auto value = reg::query_value(child, "n");
      ASSERT_TRUE(value);
      EXPECT_EQ(value->as_dword().value_or(0), i + 10u * round);
      EXPECT_FALSE(reg::query_value(child, "missing"));
    }
    auto names = reg::subkeys(kKey);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->size(), 5u);
    ASSERT_TRUE(reg::delete_tree(kKey));
    EXPECT_FALSE(reg::query_value({kKey.root, kKey.subkey + "\\k0"}, "n"));
  }

  // Another connection changes the schema: the kept queries are prepared again, not broken.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((scratch.root() / "machine.db").c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "CREATE TABLE elsewhere (a INTEGER)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_close(other), SQLITE_OK);
  ASSERT_TRUE(set_dword("after", 3));
  EXPECT_EQ(dword("after"), 3u);
  EXPECT_FALSE(dword("missing").has_value());
}

}  // namespace
