// The helper's two output streams: progress and reboot lines on standard output, log lines on
// standard error.
#include <algorithm>

#include "aitoolinstall.h"
#include "rjbase/rjbaselog.h"
#include "scan_int.h"
#include "source_log.h"

namespace kntsetup::installer {
namespace {

constexpr size_t kPipeBlock = 4096;

}  // namespace

void ProcessAiToolOutputLine(std::string_view line, platform::windows::Hwnd window, bool& reboot) {
  if (line.size() >= 3 && line[0] == 'R' && line[1] == '\t') {
    // The bytes after the tab, up to a NUL as a C string would end there.
    const std::string rest(line.substr(2));
    const char* text = rest.c_str();
    int value = 0;
    if (ScanInt(text, value) && value != 0) {
      reboot = true;
      AITOOL_LOG(L"[AiToolInstall] helper reported reboot required.");
    }
    return;
  }
  if (line.size() >= 4 && line[0] == 'S' && line[1] == '\t') {
    const std::string rest(line.substr(2));
    const char* text = rest.c_str();
    int stage = 0;
    int percent = 0;
    // "%d\t%d": the tab of the format matches any run of white space, as does the second
    // conversion's own skipping.
    if (!ScanInt(text, stage) || !ScanInt(text, percent)) return;
    if (static_cast<unsigned>(stage) > 4u) return;
    percent = std::clamp(percent, 0, 100);
    if (window != 0) {
      (void)platform::windows::post_message(window, WM_AITOOL_PROGRESS,
                                            static_cast<uint64_t>(stage), percent);
    }
  }
}

void ReadPipeLines(const PipeRead& read, const std::function<void(std::string_view)>& line) {
  std::string pending;
  char block[kPipeBlock];
  while (true) {
    auto got = read(std::span<char>(block, sizeof block));
    if (!got || *got == 0) break;
    pending.append(block, *got);
    size_t start = 0;
    for (size_t feed = pending.find('\n'); feed != std::string::npos;
         feed = pending.find('\n', start)) {
      line(std::string_view(pending).substr(start, feed - start));
      start = feed + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) line(pending);
}

void DrainHelperStdout(platform::process::Child& helper, platform::windows::Hwnd window,
                       bool& reboot) {
  ReadPipeLines([&helper](std::span<char> buffer) { return helper.read_stdout(buffer); },
                [&](std::string_view line) { ProcessAiToolOutputLine(line, window, reboot); });
}

void HelperStderrRelayThread(platform::process::Child& helper) {
  ReadPipeLines([&helper](std::span<char> buffer) { return helper.read_stderr(buffer); },
                LogHelperStderrLine);
}

void LogHelperStderrLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return;
  rjbase::LogInfo("[aitoolinstall helper stderr] {}", line);
}

}  // namespace kntsetup::installer
