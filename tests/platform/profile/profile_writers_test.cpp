// The private-profile writes of two processes of the machine at once: each write applies its
// change whole and none fails because another process reads or writes the same file.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "support/child_process.h"

namespace platform::profile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock whose sleeps return at once after running `on_sleep` on the first one, so a test can
// let go of what the code waits for exactly when the code starts to wait.
class ReleasingClock final : public Clock {
 public:
  explicit ReleasingClock(std::function<void()> on_sleep) : on_sleep_(std::move(on_sleep)) {}
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds) override {
    if (sleeps_++ == 0) on_sleep_();
  }
  int sleeps() const { return sleeps_; }

 private:
  std::function<void()> on_sleep_;
  int sleeps_ = 0;
};

class ProfileWritersTest : public knt::test::ChildProcessTest {
 protected:
  void SetUp() override {
    ChildProcessTest::SetUp();
    fs::create_directories(machine_.host(file_).parent_path());
  }

  std::u16string get(std::u16string_view section, std::u16string_view key) {
    return get_private_profile_string(
        file_, {.section = section, .key = key, .default_value = u"(missing)", .buffer_units = 256});
  }

  // A child that holds the file (as the cache code last wrote it) open for reading without delete
  // sharing, until a line or the end arrives on its standard input.
  process::Child start_reader() {
    std::ofstream(machine_.host(file_), std::ios::binary) << "[AiTools]\r\nCacheDirectory=old\r\n";
    process::Child reader = start_child(
        "profile-hold \"" + file_ + "\"",
        {.std_in = process::Stdio::Pipe, .std_out = process::Stdio::Pipe});
    EXPECT_EQ(read_line(reader), "holding");
    return reader;
  }

  // Writes the cache folder with `clock` as the process clock.
  Status write_cache_directory(const std::shared_ptr<Clock>& clock) {
    auto previous = set_clock(clock);
    Status written = write_private_profile_string(
        file_, {.section = u"AiTools", .key = u"CacheDirectory", .value = u"D:\\Corvanta_cache"});
    set_clock(previous);
    return written;
  }

  const std::string file_ = "C:\\Users\\Public\\Corvanta\\cfg.ini";
};

TEST_F(ProfileWritersTest, TwoProcessesWritingAtOnceKeepEveryKeyAndNeitherFails) {
  constexpr int kKeys = 150;
  const std::string arguments = "profile-write \"" + file_ + "\" ";
  run_together({arguments + "first " + std::to_string(kKeys),
                arguments + "second " + std::to_string(kKeys)});
  for (const char* prefix : {"first", "second"}) {
    for (int i = 0; i < kKeys; ++i) {
      const std::u16string key = text::utf8_to_utf16(prefix + std::to_string(i));
      EXPECT_EQ(get(u"Keys", key), u"v" + text::utf8_to_utf16(std::to_string(i)))
          << prefix << i;
    }
  }
  // One section, each key once: nothing was written twice or in a second copy of the section.
  const std::u16string section = get_private_profile_section(file_, u"Keys", 65536);
  EXPECT_EQ(std::count(section.begin(), section.end(), u'\0'), 2 * kKeys);
  EXPECT_EQ(get_private_profile_section(file_, u"keys", 65536), section);
}

TEST_F(ProfileWritersTest, AWriteWaitsForAReaderThatHoldsTheFileForAMoment) {
  process::Child reader = start_reader();
  // The reader lets go when the write first waits.
  auto clock = std::make_shared<ReleasingClock>([&reader] {
    reader.close_stdin();
    (void)reader.wait(std::chrono::milliseconds(60000));
  });
  const Status written = write_cache_directory(clock);
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_GE(clock->sleeps(), 1);
  EXPECT_EQ(get(u"AiTools", u"CacheDirectory"), u"D:\\Corvanta_cache");
  auto code = reader.wait(std::chrono::milliseconds(60000));
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0u);
}

TEST_F(ProfileWritersTest, AReaderThatKeepsHoldingTheFileFailsTheWriteWith32AndLeavesNoTemporary) {
  process::Child reader = start_reader();
  auto clock = std::make_shared<ReleasingClock>([] {});
  const Status written = write_cache_directory(clock);
  reader.close_stdin();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, win32::kSharingViolation);
  EXPECT_GT(clock->sleeps(), 1);  // waited more than once, and then gave up
  EXPECT_EQ(get(u"AiTools", u"CacheDirectory"), u"old");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(machine_.host(file_).parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"cfg.ini"});
  ASSERT_TRUE(reader.wait(std::chrono::milliseconds(60000)));
}

}  // namespace
}  // namespace platform::profile
