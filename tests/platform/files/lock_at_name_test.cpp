// An open that takes the part-file writer lock, paused between its open and its lock while
// another writer takes the same name: once it goes on, what it holds is the file that has the
// name then, never one the other writer renamed away or put aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform {
namespace {

using file_faults::Operation;
using knt::test::read_host_file;
using knt::test::ScratchMachine;

constexpr const char* kPart = "C:\\dl\\pkg.part";
constexpr const char* kPublished = "C:\\dl\\pkg.bin";

std::span<const std::byte> bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// The two opens that take the writer lock: the download engine's own, and CreateFileW's with a
// share mode.
struct OpenCase {
  const char* name;
  std::function<Result<File>()> open;
};

const OpenCase kOpens[] = {
    {"PartFile", [] { return open_part_file(kPart); }},
    {"ShareMode",
     [] {
       return open_file(kPart, {.access = kAccessRead | kAccessWrite,
                                .share = kShareRead,
                                .disposition = Disposition::OpenAlways,
                                .writer_lock = true});
     }},
};

// The case's name where a test lists its parameter (gtest_list_tests, ctest -N).
void PrintTo(const OpenCase& open_case, std::ostream* out) { *out << open_case.name; }

class LockAtNameTest : public ::testing::TestWithParam<OpenCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(file_ops::create_directories("C:\\dl")); }
  void TearDown() override { file_faults::set_hook({}); }

  // The open of the case, with `other` run once between its open and its lock.
  Result<File> open_with_other_between(const std::function<void()>& other) {
    bool ran = false;
    file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
      if (operation != Operation::Lock || path != kPart || ran) return 0;
      ran = true;
      other();
      return 0;
    });
    auto opened = GetParam().open();
    file_faults::set_hook({});
    EXPECT_TRUE(ran) << "the open was not paused before its lock";
    return opened;
  }

  ScratchMachine machine_;
};

// The other writer opens the part file, locks it, fills it and publishes it under its final
// name: the paused open goes on with a new part file, and its writes never reach the published
// file.
TEST_P(LockAtNameTest, APartFilePublishedMeanwhileIsLetGoAndANewOneIsOpened) {
  auto opened = open_with_other_between([] {
    auto theirs = open_part_file(kPart);
    ASSERT_TRUE(theirs) << theirs.error().message;
    ASSERT_TRUE(theirs->write_all(bytes("published")));
    theirs->close();
    ASSERT_TRUE(file_ops::move_file(kPart, kPublished, {.replace_existing = true}));
  });
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(opened->write_all(bytes("mine")));
  EXPECT_EQ(read_host_file(machine_.host(kPublished)), "published");
  EXPECT_EQ(read_host_file(machine_.host(kPart)), "mine");
}

// The other writer renames a part file of its own onto the name and holds it: the paused open
// meets that holder and fails with 32, as an open after it would.
TEST_P(LockAtNameTest, APartFileReplacedByOneAnotherWriterHoldsIsRefusedWith32) {
  std::optional<File> theirs;
  auto opened = open_with_other_between([&] {
    auto made = open_part_file("C:\\dl\\theirs.part");
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(made->write_all(bytes("theirs")));
    ASSERT_TRUE(file_ops::move_file("C:\\dl\\theirs.part", kPart, {.replace_existing = true}));
    theirs = std::move(*made);
  });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.code(), win32::kSharingViolation);
  EXPECT_EQ(read_host_file(machine_.host(kPart)), "theirs");
}

INSTANTIATE_TEST_SUITE_P(Opens, LockAtNameTest, ::testing::ValuesIn(kOpens),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
