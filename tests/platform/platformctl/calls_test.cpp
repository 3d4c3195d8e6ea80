// platformctl calls: the stand-ins' call record, all of it or one stand-in's, and its clearing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/call_record.h"
#include "platform/process.h"
#include "support/scratch_machine.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each test gets a fresh ScratchMachine with a copy of the file KNT_PLATFORMCTL names, placed at
// C:\Tools, so the tool runs inside that machine.
class PlatformctlCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path target = machine_.host("C:\\Tools\\platformctl.exe");
    fs::create_directories(target.parent_path());
    fs::copy_file(KNT_PLATFORMCTL, target);
  }

  // platformctl's standard output; its exit code goes to `code`.
  std::string run(const std::string& arguments, uint32_t* code) {
    std::string out;
    std::string err;
    // Standard input is null so the tool cannot wait on input. Both output streams are piped and
    // collected together, with a two-minute limit.
    auto child = platform::process::start({.application = "C:\\Tools\\platformctl.exe",
                                           .command_line = "platformctl " + arguments,
                                           .std_in = platform::process::Stdio::Null,
                                           .std_out = platform::process::Stdio::Pipe,
                                           .std_err = platform::process::Stdio::Pipe});
    // When the start fails, a failure is recorded and empty output returned, and *code keeps the
    // value the caller set.
    if (!child) {
      ADD_FAILURE() << child.error().message;
      return out;
    }
    auto exited = child->collect_output(&out, &err, std::chrono::minutes(2));
    if (!exited) ADD_FAILURE() << "platformctl did not end: " << exited.error().message;
    *code = exited.value_or(255);
    return out;
  }

  knt::test::ScratchMachine machine_;
};

// Two calls are recorded, one with a module path. The listing shows each call as name(arguments),
// followed by the path in brackets and a count. A name argument filters without case, --clear
// empties the record, and extra arguments exit with 2.
TEST_F(PlatformctlCalls, ListsTheRecordAndClearsIt) {
  ASSERT_TRUE(platform::calls::record("pqstat.dll", "stat_unionid", Json::array({29500}),
                                      "C:\\P\\pqstat.dll")
                  .ok());
  ASSERT_TRUE(platform::calls::record("Corvanta.exe", "start", Json::array({"/auto"})).ok());

  uint32_t code = 1;
  const std::string all = run("calls", &code);
  EXPECT_EQ(code, 0u);
  EXPECT_NE(all.find("pqstat.dll"), std::string::npos) << all;
  EXPECT_NE(all.find("stat_unionid(29500)  [C:\\P\\pqstat.dll]"), std::string::npos) << all;
  EXPECT_NE(all.find("start(\"/auto\")"), std::string::npos) << all;
  EXPECT_NE(all.find("2 call(s)"), std::string::npos) << all;

  const std::string one = run("calls corvanta.exe", &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(one.find("stat_unionid"), std::string::npos) << one;
  EXPECT_NE(one.find("1 call(s)"), std::string::npos) << one;

  run("calls --clear", &code);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(platform::calls::list()->empty());
  run("calls a b c", &code);
  EXPECT_EQ(code, 2u);
}

}  // namespace
