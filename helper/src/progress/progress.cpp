#include "progress/progress.h"

#include <atomic>

#include <fmt/format.h>

namespace lumivane_lib::progress {
namespace {

std::atomic<std::FILE*> g_redirected{nullptr};

std::FILE* output() {
  std::FILE* stream = g_redirected.load();
  return stream != nullptr ? stream : stdout;
}

void write_line(const char* data, size_t size) {
  std::lock_guard lock(output_lock());
  std::FILE* stream = output();
  // Errors are deliberately ignored: the parent may have closed its end of the pipe, and the
  // exit code still reports the result.
  (void)std::fwrite(data, 1, size, stream);
  (void)std::fflush(stream);
}

}  // namespace

std::recursive_mutex& output_lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::FILE* redirect_output(std::FILE* stream) {
  std::lock_guard lock(output_lock());
  return g_redirected.exchange(stream);
}

void emit_stage(uint8_t stage, uint32_t percent) {
  fmt::basic_memory_buffer<char, 32> line;
  fmt::format_to(std::back_inserter(line), "S\t{}\t{}\n", static_cast<unsigned>(stage), percent);
  write_line(line.data(), line.size());
}

void report_reboot_required() { write_line("R\t1\n", 4); }

}  // namespace lumivane_lib::progress
