#include "rjstatmodule.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "machine_fixture.h"
#include "platform/dialogs.h"
#include "platform/program_path.h"

namespace kntsetup::installer::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kProgram = "C:\\Users\\Public\\Downloads\\KNTInstaller.exe";
constexpr const char* kLibrary = "C:\\Users\\Public\\Downloads\\pqstat.dll";

class StatModuleTest : public MachineTest {
 protected:
  // The library is looked for beside this path, so kLibrary lies in the same folder.
  void SetUp() override { platform::program::set_program_path(kProgram); }
  void TearDown() override { platform::program::set_program_path(""); }

  void place_library() { knt::test::place_file(machine_, KNT_PQSTAT_STANDIN, kLibrary); }

  std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    for (const auto& call : calls("pqstat.dll")) lines.push_back(platform::calls::format(call));
    return lines;
  }

  // The worker runs queued actions in the background; the test waits (generously) for one.
  bool wait_for_call(const std::string& function) {
    // At most 600 polls of 50 ms, about 30 s, before giving up.
    for (int i = 0; i < 600; ++i) {
      if (!calls("pqstat.dll", function).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(StatModuleTest, InitMakesTheIdentifyingCallsInOrderWithTheirLowBits) {
  place_library();
  RJStatModule module;
  // 300 keeps its low 8 bits, 44, and 70000 keeps its low 16 bits, 4464.
  EXPECT_TRUE(module.Init(300, 70000, "1.2.3.4", "stat.example.test"));
  EXPECT_THAT(recorded(), ElementsAre("stat_appid(44)", "stat_unionid(4464)",
                                      "stat_version_ex(1, 2, 3, 4)",
                                      "stat_dispatch_addr(\"stat.example.test\", 8700)",
                                      "stat_init()"));
  EXPECT_EQ(calls("pqstat.dll")[0].module, kLibrary);
  EXPECT_THAT(debug_log(), HasSubstr("RJStatModule: Version info: 1.2.3.4\n"));
  module.Shutdown();
}

TEST_F(StatModuleTest, InitAnswersWhatStatInitAnswers) {
  place_library();
  // An init_result of 0 makes stat_init fail, and Init returns false.
  set_standin("pqstat", {{"init_result", 0}});
  RJStatModule module;
  EXPECT_FALSE(module.Init(50, 29500, "", kStatDispatchHost));
}

TEST_F(StatModuleTest, TheVersionComesFromTheTextTheProgramOrTheDefault) {
  place_library();
  struct Case {
    const char* text;
    std::vector<platform::resources::OwnedResource> resources;
    std::array<uint32_t, 4> reported;
  };
  const Case cases[] = {
      {"", {{"#16", "#1", "1.0.0.36\n"}}, {1, 0, 0, 36}},
      {"", {}, {1, 0, 0, 1}},
      {"2.5x", {}, {2, 5, 0, 1}},
      {"7", {{"#16", "#1", "1.0.0.36"}}, {7, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    platform::resources::set_table_for_testing(c.resources);
    RJStatModule module;
    (void)module.Init(50, 29500, c.text, kStatDispatchHost);
    EXPECT_EQ(module.reported_version(), c.reported) << c.text;
    module.Shutdown();
  }
}

TEST_F(StatModuleTest, WithoutTheLibraryNothingIsCalledAndActionsStillQueue) {
  RJStatModule module;
  EXPECT_FALSE(module.Init(50, 29500, "", kStatDispatchHost));
  EXPECT_FALSE(module.api().loaded());
  // Without the library, PostAction still accepts the action.
  EXPECT_TRUE(module.PostAction(kAutostartSelected, 0));
  module.Shutdown();
  EXPECT_TRUE(recorded().empty());
}

TEST_F(StatModuleTest, ALibraryOnlyFoundElsewhereIsNotLoaded) {
  // A pqstat.dll in the system folder or the working folder is never taken for the installer's.
  knt::test::place_file(machine_, KNT_PQSTAT_STANDIN, "C:\\Windows\\SysWOW64\\pqstat.dll");
  knt::test::place_file(machine_, KNT_PQSTAT_STANDIN, "C:\\Windows\\System32\\pqstat.dll");
  RJStatModule module;
  // Only a copy in the program's own folder counts, so Init fails and nothing is called.
  EXPECT_FALSE(module.Init(50, 29500, "", kStatDispatchHost));
  EXPECT_TRUE(recorded().empty());
}

TEST_F(StatModuleTest, ActionsAreReportedOnTheWorkerAndShutdownSaysGoodbye) {
  place_library();
  RJStatModule module;
  ASSERT_TRUE(module.Init(50, 29500, "1.0.0.36", kStatDispatchHost));
  EXPECT_TRUE(module.PostAction(kDesktopLaunchSelected, 0x101));
  ASSERT_TRUE(wait_for_call("stat_mutilaction"));
  module.Shutdown();
  EXPECT_FALSE(module.api().loaded());
  const auto lines = recorded();
  ASSERT_GE(lines.size(), 3u);
  // The last three calls are the action, then stat_offline and stat_close from Shutdown.
  EXPECT_EQ(lines[lines.size() - 3], "stat_mutilaction([25103], 1, 1)");
  EXPECT_EQ(lines[lines.size() - 2], "stat_offline()");
  EXPECT_EQ(lines[lines.size() - 1], "stat_close(200)");
}

TEST_F(StatModuleTest, StoppingDropsAnActionThatWasStillPending) {
  place_library();
  RJStatModule module;
  ASSERT_TRUE(module.Init(50, 29500, "1.0.0.36", kStatDispatchHost));
  std::promise<void> release;
  std::promise<void> busy;
  // This task holds the worker until release is set, so the action posted next stays queued behind
  // it.
  ASSERT_TRUE(module.Post(std::make_shared<EasyTask0>([&] {
    busy.set_value();
    release.get_future().wait();
  })));
  busy.get_future().wait();
  EXPECT_TRUE(module.PostAction(kAutostartNotSelected, 0));
  // Stop runs on its own thread because it does not return while the task is busy; the pool
  // already reads stopped before the task is released.
  std::thread stopper([&] { module.Stop(); });
  while (!module.IsStopped()) std::this_thread::yield();
  release.set_value();
  stopper.join();
  // The queued action is dropped and never reaches stat_mutilaction.
  EXPECT_EQ(module.pending_count(), 0u);
  EXPECT_TRUE(calls("pqstat.dll", "stat_mutilaction").empty());
  module.Shutdown();
}

TEST_F(StatModuleTest, AWorkerCannotStopItsOwnPool) {
  RJStatModule module;
  ASSERT_TRUE(module.Start());
  std::promise<bool> stopped;
  ASSERT_TRUE(module.Post(std::make_shared<EasyTask0>([&] {
    // A Stop from inside a pool task is refused and logged, so IsStopped still reads false there.
    module.Stop();
    stopped.set_value(module.IsStopped());
  })));
  EXPECT_FALSE(stopped.get_future().get());
  EXPECT_THAT(debug_log(), HasSubstr("a worker cannot stop its own pool"));
  module.Stop();
  EXPECT_TRUE(module.IsStopped());
}

TEST_F(StatModuleTest, TheSharedInstanceIsOnePerProcess) {
  auto first = RJStatModule::Instance();
  auto second = RJStatModule::Instance();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // shared_from_this yields the same object, so Instance hands out an owning shared_ptr.
  EXPECT_EQ(first->shared_from_this().get(), first.get());
}

TEST(EasyTask0Test, AnEmptyCallableRaisesBadFunctionCall) {
  EasyTask0 task{std::function<void()>()};
  // Calling an empty std::function throws std::bad_function_call, and Run lets the exception pass.
  EXPECT_THROW(task.Run(), std::bad_function_call);
}

}  // namespace
}  // namespace kntsetup::installer::test
