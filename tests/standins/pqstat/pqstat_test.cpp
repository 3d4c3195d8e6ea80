// pqstat.dll stand-in: loaded by path and called with 32-bit cells as the scripts and the
// installer call it; every call is recorded with its arguments, and the two results the callers
// rely on come from machine.json.
#include <gtest/gtest.h>

#include "platform/call_record.h"
#include "platform/errors.h"
#include "support/standin_harness.h"

namespace {

using knt::test::call_export;
using knt::test::CellMemory;
using knt::test::ScratchMachine;
using Json = nlohmann::json;
namespace native = platform::native;

// SetUp places the built library at this path before loading it, and the ordered-sequence test
// compares the first call's module with it.
constexpr const char* kDllPath = "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\pqstat.dll";

class PqstatTest : public ::testing::Test {
 protected:
  // A failed load stops the test inside SetUp with the loader's message, so no test body runs with
  // a zero handle.
  void SetUp() override {
    knt::test::place_file(machine_, KNT_PQSTAT_DLL, kDllPath);
    auto loaded = native::load_library(kDllPath);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    module_ = *loaded;
  }
  // The guard skips freeing when SetUp failed before module_ was set. The free result is dropped
  // because teardown has nowhere to report it.
  void TearDown() override {
    if (module_ != 0) (void)native::free_library(module_);
  }

  // Lists only calls whose filter matches pqstat.dll. A failed listing counts as a test failure
  // and yields an empty list, so the size checks that follow fail instead of dereferencing an
  // error.
  std::vector<platform::calls::Call> calls() {
    auto recorded = platform::calls::list({.standin = "pqstat.dll"});
    EXPECT_TRUE(recorded.ok());
    return recorded.ok() ? *recorded : std::vector<platform::calls::Call>{};
  }

  // machine_ is constructed before SetUp runs, so place_file and the results each export reads
  // from the machine settings see the same scratch machine.
  ScratchMachine machine_;
  native::ModuleHandle module_ = 0;
  // CellMemory hands out 32-bit addresses for texts and word arrays, which the exports take as
  // cells.
  CellMemory memory_;
};

TEST_F(PqstatTest, AllTwentyExportsAreThereAndNothingElse) {
  const char* exports[] = {
      "stat_init",        "stat_proxy",        "stat_dispatch_addr", "stat_online_addr",
      "stat_action_addr", "stat_install_addr", "stat_loginout_addr", "stat_unionid",
      "stat_appid",       "stat_level",        "stat_version",       "stat_version_ex",
      "stat_online",      "stat_offline",      "stat_action",        "stat_mutilaction",
      "stat_install",     "stat_close",        "stat_app_install",   "stat_http_post"};
  // Each missing export is named in its own failure message.
  for (const char* name : exports) {
    EXPECT_TRUE(native::get_proc_address(module_, name).ok()) << name;
  }
  // The library's own helpers (and its copy of the platform layer) stay private.
  EXPECT_EQ(native::get_proc_address(module_, "_ZN8platform5calls4listERKNS0_6FilterE").code(),
            platform::win32::kProcNotFound);
}

// The expected list is in call order, so any reordering of the record shows up as a mismatch.
TEST_F(PqstatTest, TheInstallScriptsSequenceIsRecordedInOrder) {
  call_export(module_, "stat_unionid", {29501});
  call_export(module_, "stat_appid", {50});
  call_export(module_, "stat_level", {2});
  call_export(module_, "stat_version_ex", {1, 0, 0, 36});
  // The text goes in as a cell pointing into memory_, and the recorder reads it back, so the
  // record shows the quoted string rather than an address.
  call_export(module_, "stat_install_addr", {memory_.text("stat.corvanta.com"), 8100});
  // No results are set on the machine here, and stat_init and stat_http_post both answer 1.
  EXPECT_EQ(call_export(module_, "stat_init", {}), 1u);
  call_export(module_, "stat_install", {1});
  // The 0 in second place is a null body pointer and is recorded as null.
  EXPECT_EQ(call_export(module_, "stat_http_post",
                        {memory_.text("http://stat.corvanta.com/api/InstallStat"), 0, 0, 1}),
            1u);
  call_export(module_, "stat_close", {50});

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 9u);
  std::vector<std::string> shown;
  for (const auto& call : recorded) shown.push_back(platform::calls::format(call));
  EXPECT_EQ(
      shown,
      (std::vector<std::string>{
          "stat_unionid(29501)", "stat_appid(50)", "stat_level(2)", "stat_version_ex(1, 0, 0, 36)",
          "stat_install_addr(\"stat.corvanta.com\", 8100)", "stat_init()", "stat_install(1)",
          "stat_http_post(\"http://stat.corvanta.com/api/InstallStat\", null, 0, 1)",
          "stat_close(50)"}));
  EXPECT_EQ(recorded[0].module, kDllPath);
}

TEST_F(PqstatTest, BodiesActionsAndFlagBytesAreRecordedAsPassed) {
  const std::string body = R"({"come_from":32772, "content_ids":"3"})";
  call_export(module_, "stat_http_post",
              {memory_.text("http://api/feedback"), memory_.text(body),
               static_cast<uint32_t>(body.size()), 1});
  const uint32_t ids[] = {25103, 25106};
  // The array holds two words with a count of 2. The third cell, 0x1FF, is recorded as 0xFF, so
  // only its low byte is kept.
  call_export(module_, "stat_mutilaction", {memory_.words(ids), 2, 0x1FF});
  call_export(module_, "stat_dispatch_addr", {memory_.text("dispatch.corvanta.com"), 8700});
  // A null array with a count of 0 is recorded as an empty array, not as null.
  call_export(module_, "stat_mutilaction", {0, 0, 0});

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 4u);
  // Both the body text and its byte count appear in the record.
  EXPECT_EQ(recorded[0].arguments, Json::array({"http://api/feedback", body, body.size(), 1}));
  EXPECT_EQ(recorded[1].arguments, Json::array({Json::array({25103, 25106}), 2, 0xFF}));
  EXPECT_EQ(recorded[2].arguments, Json::array({"dispatch.corvanta.com", 8700}));
  EXPECT_EQ(recorded[3].arguments, Json::array({Json::array(), 0, 0}));
}

TEST_F(PqstatTest, InitAndPostResultsComeFromTheMachine) {
  // Results are read at call time, so changing the machine between calls changes the next answer
  // without reloading the library: 0 here, then 1 after the second set.
  machine_.set("standins", {{"pqstat", {{"init_result", 0}, {"http_post_result", 0}}}});
  EXPECT_EQ(call_export(module_, "stat_init", {}), 0u);
  EXPECT_EQ(call_export(module_, "stat_http_post", {memory_.text("http://x"), 0, 0, 1}), 0u);
  machine_.set("standins", {{"pqstat", {{"init_result", 1}}}});
  EXPECT_EQ(call_export(module_, "stat_init", {}), 1u);
  // All three calls are recorded, whatever result they returned.
  EXPECT_EQ(calls().size(), 3u);
}

}  // namespace
