// Every open that takes a lock (the part-file writer lock, a share mode, a temporary file's
// leftover lock) holds nothing writable before its lock: paused right there, the process has the
// file open for reading only, so a file another writer publishes meanwhile can be started (a
// program open for writing anywhere cannot be executed). Once the open goes on, its handle
// writes as before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/process.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using file_faults::Operation;

constexpr const char* kFolder = "C:\\dl";
constexpr const char* kTarget = "C:\\dl\\pkg.part";

std::span<const std::byte> bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// The descriptors this process has open on the regular files below `folder`: how many, and how
// many of them may write.
struct OpenDescriptors {
  int all = 0;
  int writable = 0;
};

OpenDescriptors descriptors_below(const fs::path& folder) {
  OpenDescriptors found;
  for (const auto& file : fs::recursive_directory_iterator(folder)) {
    struct stat named {};
    if (!file.is_regular_file() || ::stat(file.path().c_str(), &named) != 0) continue;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      struct stat opened {};
      if (::stat(fd.path().c_str(), &opened) != 0 || opened.st_dev != named.st_dev ||
          opened.st_ino != named.st_ino) {
        continue;
      }
      ++found.all;
      std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
      for (std::string line; std::getline(info, line);) {
        if (!line.starts_with("flags:")) continue;
        if ((std::stoi(line.substr(6), nullptr, 8) & O_ACCMODE) != O_RDONLY) ++found.writable;
      }
    }
  }
  return found;
}

// An open that takes a lock, the name its pause at the lock (operation Lock) is told with, and
// a write through what it gives.
struct LockedOpen {
  const char* name;
  std::function<Status()> open_and_write;
};

Status write_through(Result<File> file) {
  if (!file) return file.error();
  return file->write_all(bytes("mine"));
}

const LockedOpen kLockedOpens[] = {
    {"PartFile", [] { return write_through(open_part_file(kTarget)); }},
    {"ShareModeWithWriterLock",
     [] {
       return write_through(open_file(kTarget, {.access = kAccessRead | kAccessWrite,
                                                .share = kShareRead,
                                                .disposition = Disposition::OpenAlways,
                                                .writer_lock = true}));
     }},
    {"ShareModeCreatingAlways",
     [] {
       return write_through(open_file(kTarget, {.access = kAccessWrite,
                                                .share = kShareNone,
                                                .disposition = Disposition::CreateAlways,
                                                .writer_lock = true}));
     }},
    {"ReplacingFileTemporary",
     [] {
       auto file = file_writer::ReplacingFile::create(kTarget);
       if (!file) return Status(file.error());
       if (auto written = file->write(bytes("mine")); !written) return written;
       return file->commit();
     }},
};

class WritableAfterLockTest : public ::testing::TestWithParam<LockedOpen> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(file_ops::create_directories(kFolder));
    // The temporary file replaces a file that is there; the other opens find it too.
    knt::test::write_host_file(machine_.host(kTarget), "before");
  }
  void TearDown() override { file_faults::set_hook({}); }

  knt::test::ScratchMachine machine_;
};

TEST_P(WritableAfterLockTest, NothingWritableIsHeldBeforeTheLock) {
  bool paused = false;
  OpenDescriptors at_pause;
  std::optional<uint32_t> start_error;
  file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
    if (operation != Operation::Lock || path != kTarget || paused) return 0;
    paused = true;
    at_pause = descriptors_below(machine_.host(kFolder));
    // Each file of the folder, started now: refused as no program, never as a file in use.
    for (const auto& file : fs::directory_iterator(machine_.host(kFolder))) {
      auto started = process::start(
          {.command_line = "\"" + std::string(kFolder) + "\\" + file.path().filename().string() +
                           "\""});
      if (!started) start_error = started.code();
      if (started.code() == win32::kSharingViolation) break;
    }
    return 0;
  });
  const Status written = GetParam().open_and_write();
  file_faults::set_hook({});
  ASSERT_TRUE(paused) << "the open was not paused before its lock";
  EXPECT_GE(at_pause.all, 1);
  EXPECT_EQ(at_pause.writable, 0);
  EXPECT_EQ(start_error, std::optional<uint32_t>(win32::kBadExeFormat));
  ASSERT_TRUE(written) << written.error().message;
  const std::string content = knt::test::read_host_file(machine_.host(kTarget));
  EXPECT_TRUE(content.starts_with("mine")) << content;
}

INSTANTIATE_TEST_SUITE_P(Opens, WritableAfterLockTest, ::testing::ValuesIn(kLockedOpens),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
