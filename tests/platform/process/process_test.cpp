#include "platform/process.h"
#include "platform/windows.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/leftovers.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/child_process.h"

namespace {

using knt::test::ChildProcessTest;
namespace process = platform::process;
using std::chrono::milliseconds;

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(CommandLineTest, SplitsByTheWindowsRules) {
  const SplitCase cases[] = {
      {"", {}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {R"("C:\Program Files\x.exe" "a b" c)", {R"(C:\Program Files\x.exe)", "a b", "c"}},
      {R"(C:\dir\x.exe\ a)", {R"(C:\dir\x.exe\)", "a"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
      {R"(p a\\b c\)", {"p", R"(a\\b)", R"(c\)"}},
      {R"(p "")", {"p", ""}},
      {R"(p "a""b")", {"p", R"(a"b)"}},
      {R"(p """a""")", {"p", R"("a")"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {"p trailing   ", {"p", "trailing"}},
      {" leading", {"", "leading"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process::split_command_line(c.line), c.words) << c.line;
  }
}

TEST(CommandLineTest, QuotedWordsSplitBackUnchanged) {
  const std::vector<std::string> words = {
      R"(C:\Program Files\App\app.exe)", "plain", "", "two words", R"(ends\)", R"(a"quote)",
      R"(slash\"quote)", R"(dir with space\)", "tab\there", R"(\\server\share)"};
  EXPECT_EQ(process::split_command_line(process::join_command_line(words)), words);
}

TEST_F(ChildProcessTest, ExitCodesKeepAllThirtyTwoBits) {
  for (uint32_t code : {0u, 3u, 255u, 256u, 1000u, 0xC0000005u, 0xFFFFFFFFu}) {
    auto child = start_child("exit " + std::to_string(code));
    auto waited = child.wait();
    ASSERT_TRUE(waited.ok()) << waited.error().message;
    EXPECT_EQ(*waited, code);
    EXPECT_EQ(child.exit_code(), code);
  }
  // The records are taken by the waits.
  EXPECT_TRUE(std::filesystem::is_empty(machine_.root() / "exit_codes"));
}

TEST_F(ChildProcessTest, TheChildSeesTheSplitWordsAndTheWholeCommandLine) {
  const std::string arguments = R"(args "two words" C:\a\b\ tail\\"quoted\")";
  auto child = start_child(arguments, {.std_out = process::Stdio::Pipe});
  std::string out;
  ASSERT_EQ(child.collect_output(&out, nullptr).value_or(99), 0u);
  std::istringstream lines(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  const std::string full = "\"" + child_path_ + "\" " + arguments;
  const std::vector<std::string> expected = {child_path_, "args", "two words",
                                             R"(C:\a\b\)", R"(tail\quoted")", full};
  EXPECT_EQ(got, expected);
}

TEST_F(ChildProcessTest, PipesCarryStandardInputOutputAndError) {
  auto child = start_child("echo", {.std_in = process::Stdio::Pipe,
                                    .std_out = process::Stdio::Pipe,
                                    .std_err = process::Stdio::Pipe});
  ASSERT_TRUE(child.write_stdin("hello\nworld").ok());
  std::string out;
  std::string err;
  ASSERT_EQ(child.collect_output(&out, &err).value_or(99), 0u);
  EXPECT_EQ(out, "hello\nworld");
  EXPECT_EQ(err, "to stderr");
  char buffer[4];
  EXPECT_EQ(child.read_stdout(buffer).code(), 0u) << "a drained pipe reads as its end";
}

TEST_F(ChildProcessTest, WorkingFolderAndEnvironmentReachTheChild) {
  std::filesystem::create_directories(machine_.host("C:\\Work Folder"));
  auto pwd = start_child("pwd", {.working_folder = "c:\\work folder",
                                 .std_out = process::Stdio::Pipe});
  std::string out;
  ASSERT_EQ(pwd.collect_output(&out, nullptr).value_or(99), 0u);
  EXPECT_EQ(out, machine_.host("C:\\Work Folder").string() + "\n");

  auto env = start_child("env knt_test_value", {.std_out = process::Stdio::Pipe,
                                                .environment = {{"KNT_TEST_VALUE", "x y"}}});
  out.clear();
  ASSERT_EQ(env.collect_output(&out, nullptr).value_or(99), 0u);
  EXPECT_EQ(out, "x y\n");
}

// A child inherits its parent's Windows Path and, beside it, the host's own PATH, which its host
// side (the sanitizers' symbolizer, host tools) needs.
TEST_F(ChildProcessTest, TheChildGetsTheWindowsPathAndTheHostPath) {
  const char* before = std::getenv("PATH");
  const std::string host = before ? before : "/usr/bin:/bin";
  ::setenv("PATH", host.c_str(), 1);
  platform::env::set("Path", "C:\\Tools");
  auto read_child = [this](const std::string& arguments, process::LaunchOptions options) {
    options.std_out = process::Stdio::Pipe;
    auto child = start_child(arguments, std::move(options));
    std::string out;
    EXPECT_EQ(child.collect_output(&out, nullptr).value_or(99), 0u) << arguments;
    return out;
  };
  EXPECT_EQ(read_child("env Path", {}), "C:\\Tools\n");
  EXPECT_EQ(read_child("host-env PATH", {}), host + "\n");
  // A Path the caller gives the child replaces the Windows one only.
  EXPECT_EQ(read_child("env Path", {.environment = {{"PATH", "C:\\Other"}}}), "C:\\Other\n");
  EXPECT_EQ(read_child("host-env PATH", {.environment = {{"PATH", "C:\\Other"}}}), host + "\n");
  platform::env::unset("Path");
  EXPECT_STREQ(std::getenv("PATH"), host.c_str());
}

std::vector<std::string> path_entries(const std::string& search_path) {
  std::vector<std::string> entries;
  std::stringstream in(search_path);
  for (std::string entry; std::getline(in, entry, ';');) entries.push_back(entry);
  return entries;
}

// A system and a user Path of 117 KB each: the Path a program gets holds what one Windows
// variable holds (32,767 characters with the null, counted in UTF-16), made of whole entries of
// the registry's in their order, each that did not fit left out and none that would still fit,
// and programs still start with it.
TEST_F(ChildProcessTest, AHugeRegistryPathIsCutToOneVariableAndProgramsStart) {
  namespace reg = platform::registry;
  constexpr size_t kHeld = 32766;
  auto entries = [](const std::string& stem) {
    std::string out;
    for (int i = 0; out.size() < 117 * 1024; ++i) out += stem + std::to_string(i) + ";";
    return out;
  };
  const std::string system = entries("C:\\Tools\\\u5DE5\u5177");  // "工具": 6 bytes, 2 characters
  const std::string user = entries("D:\\Bin\\");
  const reg::KeyPath system_key{reg::Root::LocalMachine,
                                std::string(platform::env::kSystemEnvironmentKey)};
  const reg::KeyPath user_key{reg::Root::CurrentUser, "Environment"};
  for (const auto& [key, value] : {std::pair{system_key, system}, std::pair{user_key, user}}) {
    ASSERT_TRUE(reg::create_key(key));
    ASSERT_TRUE(reg::set_value(key, "Path", reg::Value::string(value)));
  }
  platform::env::unset("Path");
  ASSERT_TRUE(platform::env::seed_from_machine(machine_.machine()));

  const std::string seeded = platform::env::get("Path").value_or("");
  const size_t held = platform::text::utf8_to_utf16(seeded).size();
  EXPECT_LE(held, kHeld);
  const std::string whole = system + user;
  EXPECT_TRUE(seeded.starts_with("C:\\Tools\\\u5DE5\u51770;C:\\Tools\\\u5DE5\u51771;")) << seeded.substr(0, 80);
  // Whole entries in their order; each one left out would not fit even now.
  const std::vector<std::string> kept = path_entries(seeded);
  size_t next = 0;
  for (const std::string& entry : path_entries(whole)) {
    if (next < kept.size() && kept[next] == entry) {
      ++next;
    } else {
      EXPECT_GT(held + 1 + platform::text::utf8_to_utf16(entry).size(), kHeld) << entry;
    }
  }
  EXPECT_EQ(next, kept.size()) << "an entry that is not the registry's, or out of order";

  auto child = start_child("env Path", {.std_out = process::Stdio::Pipe});
  std::string out;
  ASSERT_EQ(child.collect_output(&out, nullptr).value_or(99), 0u);
  EXPECT_EQ(out, seeded + "\n");
}

// A start the host refuses for the length of the command line and environment says so.
TEST_F(ChildProcessTest, AStartRefusedForItsLengthSaysWhy) {
  auto child = process::start({.command_line = "\"" + child_path_ + "\" exit 0",
                               .environment = {{"KNT_TEST_VALUE", std::string(200 * 1024, 'x')}}});
  ASSERT_FALSE(child.ok());
  EXPECT_NE(child.error().message.find("E2BIG"), std::string::npos) << child.error().message;
}

TEST_F(ChildProcessTest, StartFailuresAreWindowsErrors) {
  auto missing = process::start({.command_line = "C:\\Tools\\nothing.exe"});
  EXPECT_EQ(missing.code(), platform::win32::kFileNotFound);
  auto bad_folder = process::start({.command_line = "\"" + child_path_ + "\" exit 0",
                                    .working_folder = "C:\\No\\Such"});
  EXPECT_NE(bad_folder.code(), 0u);
  EXPECT_EQ(process::start({}).code(), platform::win32::kFileNotFound);
}

TEST_F(ChildProcessTest, ABareNameIsSearchedOnPathWithExeAdded) {
  platform::env::set("Path", "C:\\Nowhere;C:\\Tools");
  const std::string bare = platform::path::stem(child_name_);  // no folder, no ".exe"
  auto resolved = process::resolve_program(
      {.command_line = platform::path::ascii_lower(bare) + " exit 4"});
  ASSERT_TRUE(resolved.ok()) << resolved.error().message;
  EXPECT_TRUE(platform::path::equal_names(*resolved, child_path_)) << *resolved;
  auto child = process::start({.command_line = bare + " exit 4"});
  ASSERT_TRUE(child.ok()) << child.error().message;
  EXPECT_EQ(child->wait().value_or(99), 4u);
  platform::env::unset("Path");
}

TEST_F(ChildProcessTest, ALongImageNameIsFoundWithoutCaseAndByPath) {
  auto child = start_child("sleep");
  const std::string name = platform::path::ascii_lower(platform::path::stem(child_name_)) + ".EXE";
  ASSERT_GT(name.size(), 15u);
  const auto by_name = process::find_by_name(name);
  EXPECT_NE(std::find(by_name.begin(), by_name.end(), child.pid()), by_name.end());
  const auto by_path = process::find_by_path(platform::path::ascii_upper(child_path_));
  EXPECT_EQ(by_path, std::vector<process::Pid>{child.pid()});
  auto image = process::image_path(child.pid());
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(*image, child_path_);
  EXPECT_TRUE(process::find_by_name("Corvanta-Test-Child").empty()) << "no prefix match";

  auto handle = process::ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(handle->terminate(10000).ok());
  EXPECT_EQ(child.wait().value_or(0), 10000u);
  EXPECT_TRUE(process::find_by_name(name).empty());
  EXPECT_FALSE(process::is_running(child.pid()));
}

TEST_F(ChildProcessTest, AWaitTimesOutThenTheKilledChildReportsTheGivenCode) {
  auto child = start_child("sleep");
  EXPECT_EQ(child.wait(milliseconds(20)).code(), platform::win32::kWaitTimeout);
  auto handle = process::ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(handle->wait(milliseconds(0)).code(), platform::win32::kWaitTimeout);
  EXPECT_FALSE(handle->has_ended());
  ASSERT_TRUE(handle->terminate(0x1234).ok());
  EXPECT_TRUE(handle->wait(process::kInfinite).ok());
  EXPECT_EQ(child.wait().value_or(0), 0x1234u);
  EXPECT_EQ(handle->terminate(1).code(), platform::win32::kAccessDenied) << "already ended";
}

TEST_F(ChildProcessTest, ATreeIsEndedThroughItsGroupAndDescendants) {
  auto root = start_child("tree", {.std_out = process::Stdio::Pipe});
  const process::Pid first = std::stoul(read_line(root));
  const process::Pid second = std::stoul(read_line(root));
  // The grandchildren are held by descriptor while they surely run: once ended and reaped by
  // the system, their ids may at once name other processes (ids wrap at 32768 on this kind of
  // machine while parallel tests start hundreds), so their ends are checked through the
  // descriptors, never by id.
  std::vector<process::ProcessHandle> grandchildren;
  for (process::Pid pid : {first, second}) {
    EXPECT_TRUE(process::is_running(pid));
    auto grandchild = process::ProcessHandle::open(pid);
    ASSERT_TRUE(grandchild.ok()) << grandchild.error().message;
    grandchildren.push_back(std::move(*grandchild));
  }
  auto handle = process::ProcessHandle::open(root.pid());
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(handle->terminate_tree(7).ok());
  EXPECT_EQ(root.wait().value_or(0), 7u);
  for (process::ProcessHandle& grandchild : grandchildren) {
    EXPECT_TRUE(grandchild.wait(std::chrono::seconds(30)).ok());
    EXPECT_TRUE(grandchild.has_ended());
  }
}

TEST_F(ChildProcessTest, ACloseRequestLetsTheProgramChooseItsExitCode) {
  auto child = start_child("window KntCloseTest 300", {.std_out = process::Stdio::Pipe});
  ASSERT_TRUE(read_line(child).starts_with("ready"));
  auto handle = process::ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(handle->request_close().ok());
  EXPECT_EQ(child.wait().value_or(0), 300u);
}

// A close message posted to a window brings its program a signal of its own, so a program that
// reads its window messages itself can tell it from the system's end (SIGTERM).
TEST_F(ChildProcessTest, ACloseMessageIsToldFromTheSystemsEnd) {
  for (const bool by_message : {false, true}) {
    SCOPED_TRACE(by_message);
    auto child = start_child("window KntMarkTest 0", {.std_out = process::Stdio::Pipe});
    const std::string ready = read_line(child);
    ASSERT_TRUE(ready.starts_with("ready"));
    if (by_message) {
      const auto hwnd = static_cast<platform::windows::Hwnd>(std::stoull(ready.substr(6)));
      ASSERT_TRUE(platform::windows::post_message(hwnd, platform::windows::kWmClose).ok());
    } else {
      auto handle = process::ProcessHandle::open(child.pid());
      ASSERT_TRUE(handle.ok());
      ASSERT_TRUE(handle->request_close().ok());
    }
    EXPECT_EQ(read_line(child),
              by_message ? "closed by a close message" : "closed by the system");
    EXPECT_EQ(child.wait().value_or(1), 0u);
  }
}

// A close message and the system's end that reach a program together, in either order, are both
// taken: the one never merges into the other. The program holds both back until both were sent.
TEST_F(ChildProcessTest, ACloseMessageAndTheSystemsEndSentTogetherAreBothTaken) {
  for (const bool close_first : {true, false}) {
    SCOPED_TRACE(close_first ? "the close message first" : "the system's end first");
    auto child = start_child("held-closes KntHeldCloses",
                             {.std_in = process::Stdio::Pipe, .std_out = process::Stdio::Pipe});
    const std::string ready = read_line(child);
    ASSERT_TRUE(ready.starts_with("ready"));
    const auto hwnd = static_cast<platform::windows::Hwnd>(std::stoull(ready.substr(6)));
    auto handle = process::ProcessHandle::open(child.pid());
    ASSERT_TRUE(handle.ok());
    const auto post_close = [&] {
      ASSERT_TRUE(platform::windows::post_message(hwnd, platform::windows::kWmClose).ok());
    };
    if (close_first) post_close();
    ASSERT_TRUE(handle->request_close().ok());
    if (!close_first) post_close();
    ASSERT_TRUE(child.write_stdin("go\n").ok());
    EXPECT_EQ(read_line(child), "system ends 1, close messages 1");
    EXPECT_EQ(child.wait().value_or(1), 0u);
  }
}

// A program that takes no close messages' signal gets a close message as it always did: as a
// SIGTERM, which its own handling of SIGTERM decides on. One that ignores SIGTERM stays and reads
// the close among its window's messages; the real-time signal's default would have ended it.
TEST_F(ChildProcessTest, AProgramThatTakesNoCloseMessagesSignalGetsItsCloseAsASigterm) {
  auto child = start_child("sigterm-ignored-window KntPlain", {.std_out = process::Stdio::Pipe});
  const std::string ready = read_line(child);
  ASSERT_TRUE(ready.starts_with("ready"));
  const auto hwnd = static_cast<platform::windows::Hwnd>(std::stoull(ready.substr(6)));
  ASSERT_TRUE(platform::windows::post_message(hwnd, platform::windows::kWmClose).ok());
  EXPECT_EQ(read_line(child), "closed by its message");
  EXPECT_EQ(child.wait().value_or(1), 0u);
}

// How a HostProcess runs: the child program's mode and the folder it starts in (empty: this
// process's).
struct HostOptions {
  std::string mode = "sleep";
  std::filesystem::path working_folder{};
};

// A host process started outside the layer: the child program copied to `image`, run with
// `environment` only, its standard output a pipe. Ended and reaped by its destructor.
class HostProcess {
 public:
  HostProcess(const std::filesystem::path& image, std::vector<std::string> environment,
              const HostOptions& options = {}) {
    std::filesystem::create_directories(image.parent_path());
    std::filesystem::copy_file(KNT_TEST_CHILD, image,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> argv_text = {image.string(), options.mode};
    std::vector<char*> argv;
    for (auto& word : argv_text) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!options.working_folder.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
    }
    if (::posix_spawn(&pid_, image.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
  }
  ~HostProcess() {
    if (output_ >= 0) ::close(output_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  process::Pid pid() const { return static_cast<process::Pid>(pid_); }

  // One line of its standard output, without the newline; what there is when it ends first.
  std::string read_line() {
    std::string line;
    char c = 0;
    while (output_ >= 0 && ::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
};

// The machine's process list holds only what was started within the machine: a host process of
// the same image name, and one of another machine, are neither listed, found by name nor ended.
TEST_F(ChildProcessTest, OnlyProcessesStartedWithinTheMachineAreListed) {
  const std::filesystem::path outside =
      machine_.root().parent_path() / (machine_.root().filename().string() + "-host");
  HostProcess host(outside / child_name_, {"PATH=/usr/bin:/bin"});
  HostProcess other(outside / "other" / child_name_,
                    {"PLATFORM_ROOT=" + (outside / "other-machine").string()});
  ASSERT_NE(host.pid(), 0u);
  ASSERT_NE(other.pid(), 0u);
  auto child = start_child("sleep");
  // Wait until the host processes run their image (posix_spawn returns after the exec).
  ASSERT_TRUE(process::is_running(host.pid()));

  EXPECT_EQ(process::find_by_name(child_name_), std::vector<process::Pid>{child.pid()});
  for (const auto& entry : process::snapshot()) {
    EXPECT_NE(entry.pid, host.pid());
    EXPECT_NE(entry.pid, other.pid());
    EXPECT_NE(entry.pid, static_cast<process::Pid>(::getpid())) << "the test runs on the host";
  }
  auto handle = process::ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(handle->terminate(3).ok());
  EXPECT_EQ(child.wait().value_or(0), 3u);
  EXPECT_TRUE(process::is_running(host.pid()));
  EXPECT_TRUE(process::is_running(other.pid()));
  std::error_code ec;
  std::filesystem::remove_all(outside, ec);
}

// A program started by hand with a relative root (from the machine's parent folder) belongs to
// the machine: it exports the absolute root once it takes its machine, a process started with
// the absolute root finds it by name, and a leftover it names is its own while it runs. One whose
// relative root does not name the machine from where it stands now cannot be judged: it is no
// process to list or end, but what it names stays. One of another machine owns nothing here.
TEST_F(ChildProcessTest, AProcessStartedWithARelativeRootIsJudgedByItsMachine) {
  namespace fs = std::filesystem;
  const fs::path root = fs::canonical(machine_.root());
  const fs::path outside = root.parent_path() / (root.filename().string() + "-host");
  fs::create_directories(outside / "elsewhere");
  struct Case {
    const char* what;
    std::string root;
    fs::path folder;
    fs::path exported;  // the PLATFORM_ROOT it exports once it has taken its machine
    bool listed;
    bool owner;
  };
  const Case cases[] = {
      {"relative from the parent folder", root.filename().string(), root.parent_path(), root,
       true, true},
      {"relative from another folder", root.filename().string(), outside / "elsewhere",
       outside / "elsewhere" / root.filename(), false, true},
      {"another machine", (outside / "other").string(), root.parent_path(), outside / "other",
       false, false},
  };
  for (const Case& c : cases) {
    HostProcess started(outside / child_name_, {"PLATFORM_ROOT=" + c.root, "PATH=/usr/bin:/bin"},
                        {.mode = "root", .working_folder = c.folder});
    ASSERT_NE(started.pid(), 0u) << c.what;
    EXPECT_EQ(started.read_line(), c.exported.string()) << c.what;
    const bool listed =
        process::find_by_name(child_name_) == std::vector<process::Pid>{started.pid()};
    EXPECT_EQ(listed, c.listed) << c.what;
    EXPECT_EQ(platform::leftovers::owner_runs(started.pid(), std::chrono::system_clock::now()),
              c.owner)
        << c.what;
  }
  std::error_code ec;
  fs::remove_all(outside, ec);
}

TEST(ProcessHandleTest, UnknownProcessesCannotBeOpened) {
  EXPECT_EQ(process::ProcessHandle::open(0).code(), platform::win32::kInvalidParameter);
  EXPECT_EQ(process::ProcessHandle::open(0x7FFFFFF0).code(), platform::win32::kInvalidParameter);
  EXPECT_FALSE(process::is_running(0x7FFFFFF0));
  EXPECT_EQ(process::image_path(0x7FFFFFF0).code(), platform::win32::kInvalidParameter);
}

TEST_F(ChildProcessTest, ADroppedChildKeepsRunningUntilEnded) {
  process::Pid pid = 0;
  {
    auto child = start_child("sleep");
    pid = child.pid();
  }
  EXPECT_TRUE(process::is_running(pid));
  auto handle = process::ProcessHandle::open(pid);
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(handle->terminate(1).ok());
  EXPECT_TRUE(handle->wait(process::kInfinite).ok());
}

}  // namespace
