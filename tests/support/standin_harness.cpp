#include "support/standin_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace knt::test {

namespace fs = std::filesystem;
using platform::native::Cell;

void place_file(ScratchMachine& machine, const fs::path& built, const std::string& windows_path) {
  const fs::path host = machine.host(windows_path);
  fs::create_directories(host.parent_path());
  fs::copy_file(built, host, fs::copy_options::overwrite_existing);
}

platform::process::Child start_program(const std::string& windows_path, std::string_view arguments,
                                       platform::process::LaunchOptions options) {
  // The path is quoted so that one holding spaces stays the first word of the command line; the
  // arguments follow after a single space, or nothing when they are empty.
  options.command_line = "\"" + windows_path + "\"";
  if (!arguments.empty()) options.command_line += " " + std::string(arguments);
  auto child = platform::process::start(options);
  if (!child) throw std::runtime_error("starting " + windows_path + ": " + child.error().message);
  return std::move(*child);
}

uint32_t wait_for_exit(platform::process::Child& child) {
  auto code = child.wait(std::chrono::minutes(1));
  if (!code) {
    ADD_FAILURE() << "the program did not end: " << code.error().message;
    return 0xFFFFFFFF;
  }
  return *code;
}

CellMemory::CellMemory() {
  auto arena = platform::LowArena::create();
  if (!arena) throw std::runtime_error("no low memory: " + arena.error().message);
  arena_ = std::move(*arena);
}

Cell CellMemory::copy(const void* data, std::size_t size) {
  // A zero-size request still asks the arena for one byte, so even an empty array gets a block to
  // point at.
  void* block = arena_->reallocate(nullptr, 0, size == 0 ? 1 : size);
  if (!block) throw std::runtime_error("low memory exhausted");
  if (size > 0) std::memcpy(block, data, size);
  // The block's address goes through uintptr_t into a Cell; it is the arena's placement below 2
  // GiB that lets the address fit.
  return static_cast<Cell>(reinterpret_cast<uintptr_t>(block));
}

Cell CellMemory::text(std::string_view text) {
  std::string terminated(text);
  // size() + 1 copies the terminating NUL as well: the text "ab" becomes 3 bytes.
  return copy(terminated.c_str(), terminated.size() + 1);
}

Cell CellMemory::wide(std::u16string_view text) {
  std::u16string terminated(text);
  return copy(terminated.c_str(), (terminated.size() + 1) * sizeof(char16_t));
}

Cell CellMemory::words(std::span<const uint32_t> words) {
  return copy(words.data(), words.size_bytes());
}

Cell call_export(platform::native::ModuleHandle module, const char* name,
                 std::initializer_list<Cell> cells) {
  auto procedure = platform::native::get_proc_address(module, name);
  if (!procedure) {
    ADD_FAILURE() << "no export " << name << ": " << procedure.error().message;
    return 0;
  }
  const std::vector<Cell> values(cells);
  return platform::native::call(*procedure, values, false).value;
}

}  // namespace knt::test
