// The child program of the process tests. The first argument picks what it does:
//   exit N            ends with exit code N (through platform::exit_process)
//   args              prints its argv, one word a line, then its Windows command line
//   echo              copies standard input to standard output and writes "to stderr" there
//   pwd               prints its current folder (host path)
//   env NAME          prints the variable's value
//   host-env NAME     prints the host's variable of exactly that name
//   sleep             waits until it is ended
//   root              takes its machine, prints the PLATFORM_ROOT it then exports, then waits
//   window CLASS N    opens a window of class CLASS and ends with code N when asked to close
//   sigterm-ignored-window CLASS
//                     ignores SIGTERM, opens a window of class CLASS and reads its messages until
//                     a WM_CLOSE, then prints "closed by its message"
//   held-closes CLASS opens a window of class CLASS holding its close requests back, takes them
//                     when a line arrives on standard input and prints how many of each kind
//   tree              starts two "sleep" children of itself, prints their ids, then waits
//   mutex NAME        creates the named mutex, takes it, prints "existed" or "created", waits
//   rename FROM PRE   renames the folder FROM (a Windows path) to "<PRE><own id>-1" beside it,
//                     as a writer sets its work aside, prints the new path, then waits
//   profile-write FILE PRE N
//                     waits for a line on standard input, then writes the keys <PRE>0 to
//                     <PRE>N-1 of section "Keys" into the INI file FILE, each with the value
//                     "v<i>"; prints "done", or how many writes failed and the first failure
//                     and ends with code 89
//   machine-set PRE N takes its machine, waits for a line on standard input, then sets the
//                     machine.json keys <PRE>0 to <PRE>N-1, each to its number; prints "done",
//                     or the first failure and ends with code 87
//   pending-delete PRE N
//                     waits for a line on standard input, then records the deletes at reboot of
//                     C:\Temp\<PRE>0 to C:\Temp\<PRE>N-1; prints "done", or the first failure
//                     and ends with code 85
//   profile-hold FILE opens the file FILE for reading, sharing reading only (no delete sharing),
//                     prints "holding", and closes it when a line or the end arrives on standard
//                     input
//   parent KIND HOW   as a program of KIND (console, windowed) starts "echo" of itself with its
//                     standard handles HOW (inherit, pipe); for pipe it writes "piped" to the
//                     child and prints "out=[...] err=[...]"; ends with the child's exit code
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/machine.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/pending_renames.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/windows.h"

namespace {

// The system's ends (SIGTERM) and the close messages' signals that arrived.
std::atomic<int> g_system_ends{0};
std::atomic<int> g_message_closes{0};
int g_close_message_signal = 0;

void on_close(int signal_number) {
  ++(signal_number == g_close_message_signal ? g_message_closes : g_system_ends);
}

[[noreturn]] void wait_forever() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Counts SIGTERM and the close messages' signal from now on.
void count_close_requests() {
  g_close_message_signal = platform::process::close_message_signal();
  struct sigaction closing {};
  closing.sa_handler = on_close;
  for (const int signal_number : {SIGTERM, g_close_message_signal}) {
    ::sigaction(signal_number, &closing, nullptr);
  }
}

void set_close_requests_blocked(bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, g_close_message_signal);
  ::sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

int open_window_and_wait(const std::string& class_name, uint32_t code) {
  count_close_requests();
  auto hwnd = platform::windows::create_window(class_name, "Test window");
  if (!hwnd) return 90;
  std::cout << "ready " << *hwnd << std::endl;
  while (g_system_ends == 0 && g_message_closes == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::cout << (g_message_closes > 0 ? "closed by a close message" : "closed by the system")
            << std::endl;
  (void)platform::windows::destroy_window(*hwnd);
  platform::exit_process(code);
}

// A program of no close requests of its own: it ignores SIGTERM, has no handler for the close
// messages' signal, and reads its window's messages until a close comes.
int read_messages_until_closed(const std::string& class_name) {
  std::signal(SIGTERM, SIG_IGN);
  auto hwnd = platform::windows::create_window(class_name, "Test window");
  if (!hwnd) return 90;
  std::cout << "ready " << *hwnd << std::endl;
  while (true) {
    const auto messages = platform::windows::take_messages(*hwnd).value_or({});
    for (const auto& m : messages) {
      if (m.message != platform::windows::kWmClose) continue;
      std::cout << "closed by its message" << std::endl;
      (void)platform::windows::destroy_window(*hwnd);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Holds its close requests back until a line arrives on standard input, then takes all that
// came meanwhile at once and prints how many of each kind.
int count_held_close_requests(const std::string& class_name) {
  count_close_requests();
  set_close_requests_blocked(true);
  auto hwnd = platform::windows::create_window(class_name, "Test window");
  if (!hwnd) return 90;
  std::cout << "ready " << *hwnd << std::endl;
  std::string go;
  std::getline(std::cin, go);
  set_close_requests_blocked(false);
  std::cout << "system ends " << g_system_ends << ", close messages " << g_message_closes
            << std::endl;
  (void)platform::windows::destroy_window(*hwnd);
  return 0;
}

int start_tree(const char* self) {
  for (int i = 0; i < 2; ++i) {
    auto program = platform::process::image_path(platform::current_process_id());
    auto child = platform::process::start({.application = program.value_or(""),
                                           .command_line = "child sleep"});
    if (!child) return 91;
    std::cout << child->pid() << std::endl;
  }
  (void)self;
  wait_forever();
}

int start_echo_child(const std::string& kind, const std::string& how) {
  namespace process = platform::process;
  platform::console::set_program_kind(kind == "windowed" ? platform::console::ProgramKind::Windowed
                                                         : platform::console::ProgramKind::Console);
  const auto mode = how == "pipe" ? process::Stdio::Pipe : process::Stdio::Inherit;
  auto program = process::image_path(platform::current_process_id());
  auto child = process::start({.application = program.value_or(""),
                               .command_line = "child echo",
                               .std_in = mode,
                               .std_out = mode,
                               .std_err = mode});
  if (!child) return 94;
  if (mode == process::Stdio::Inherit) return static_cast<int>(child->wait(std::chrono::seconds(60)).value_or(95));
  if (!child->write_stdin("piped").ok()) return 96;
  child->close_stdin();
  std::string out;
  std::string err;
  auto code = child->collect_output(&out, &err, std::chrono::seconds(60));
  std::cout << "out=[" << out << "] err=[" << err << "]" << std::endl;
  return static_cast<int>(code.value_or(95));
}

int write_profile_keys(const std::string& file, const std::string& prefix, int count) {
  std::string go;
  std::getline(std::cin, go);
  int failures = 0;
  std::string first_failure;
  for (int i = 0; i < count; ++i) {
    const std::u16string key = platform::text::utf8_to_utf16(prefix + std::to_string(i));
    const std::u16string value = u"v" + platform::text::utf8_to_utf16(std::to_string(i));
    auto written = platform::profile::write_private_profile_string(
        file, {.section = u"Keys", .key = key, .value = value});
    if (!written && failures++ == 0) {
      first_failure = std::to_string(i) + ": " + written.error().message;
    }
  }
  if (failures == 0) {
    std::cout << "done" << std::endl;
    return 0;
  }
  std::cout << "failed " << failures << " writes, the first " << first_failure << std::endl;
  return 89;
}

int set_machine_settings(const std::string& prefix, int count) {
  auto machine = platform::Machine::current();
  if (!machine) return 86;
  std::string go;
  std::getline(std::cin, go);
  for (int i = 0; i < count; ++i) {
    if (auto set = (*machine)->set_setting(prefix + std::to_string(i), i); !set) {
      std::cout << "failed " << i << ": " << set.error().message << std::endl;
      return 87;
    }
  }
  std::cout << "done" << std::endl;
  return 0;
}

int record_pending_deletes(const std::string& prefix, int count) {
  std::string go;
  std::getline(std::cin, go);
  for (int i = 0; i < count; ++i) {
    const std::string path = "C:\\Temp\\" + prefix + std::to_string(i);
    if (auto recorded = platform::pending_renames::delete_at_reboot(path); !recorded) {
      std::cout << "failed " << i << ": " << recorded.error().message << std::endl;
      return 85;
    }
  }
  std::cout << "done" << std::endl;
  return 0;
}

int hold_for_reading(const std::string& file) {
  auto held = platform::open_file(file, {.access = platform::kAccessRead,
                                         .share = platform::kShareRead});
  if (!held) return 88;
  std::cout << "holding" << std::endl;
  std::string release;
  std::getline(std::cin, release);
  held->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc > 2) platform::exit_process(static_cast<uint32_t>(std::stoul(argv[2])));
  if (mode == "args") {
    for (int i = 0; i < argc; ++i) std::cout << argv[i] << "\n";
    std::cout << platform::process::current_command_line() << std::endl;
    return 0;
  }
  if (mode == "echo") {
    std::cout << std::cin.rdbuf() << std::flush;
    std::cerr << "to stderr" << std::flush;
    return 0;
  }
  if (mode == "pwd") {
    std::cout << std::filesystem::current_path().string() << std::endl;
    return 0;
  }
  if (mode == "env" && argc > 2) {
    std::cout << platform::env::get(argv[2]).value_or("(unset)") << std::endl;
    return 0;
  }
  if (mode == "host-env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::cout << (value ? value : "(unset)") << std::endl;
    return 0;
  }
  if (mode == "sleep") wait_forever();
  if (mode == "root") {
    if (!platform::Machine::current()) return 98;
    const auto root = platform::env::get(platform::kPlatformRootVariable);
    std::cout << root.value_or("(unset)") << std::endl;
    wait_forever();
  }
  if (mode == "window" && argc > 3) {
    return open_window_and_wait(argv[2], static_cast<uint32_t>(std::stoul(argv[3])));
  }
  if (mode == "held-closes" && argc > 2) return count_held_close_requests(argv[2]);
  if (mode == "sigterm-ignored-window" && argc > 2) return read_messages_until_closed(argv[2]);
  if (mode == "tree") return start_tree(argv[0]);
  if (mode == "parent" && argc > 3) return start_echo_child(argv[2], argv[3]);
  if (mode == "rename" && argc > 3) {
    const std::string to = platform::path::join(
        platform::path::parent(argv[2]),
        argv[3] + std::to_string(platform::current_process_id()) + "-1");
    if (!platform::file_ops::move_file(argv[2], to)) return 97;
    std::cout << to << std::endl;
    wait_forever();
  }
  if (mode == "profile-write" && argc > 4) {
    return write_profile_keys(argv[2], argv[3], std::stoi(argv[4]));
  }
  if (mode == "machine-set" && argc > 3) return set_machine_settings(argv[2], std::stoi(argv[3]));
  if (mode == "pending-delete" && argc > 3) {
    return record_pending_deletes(argv[2], std::stoi(argv[3]));
  }
  if (mode == "profile-hold" && argc > 2) return hold_for_reading(argv[2]);
  if (mode == "mutex" && argc > 2) {
    auto mutex = platform::NamedMutex::create(argv[2]);
    if (!mutex) return 92;
    const bool existed = mutex->already_existed();
    if (!mutex->try_lock()) return 93;
    std::cout << (existed ? "existed" : "created") << std::endl;
    wait_forever();
  }
  return 99;
}
