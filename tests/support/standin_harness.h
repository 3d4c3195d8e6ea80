// Tests of the stand-ins: place a built stand-in on a scratch machine, start a program stand-in as
// a real process, and hand a library stand-in's exports the 32-bit cells the script host passes
// (texts and arrays in memory below 2 GiB).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/low_memory.h"
#include "platform/native_modules.h"
#include "platform/process.h"
#include "support/scratch_machine.h"

namespace knt::test {

// Copies the built file (permissions kept) to `windows_path` on the machine, folders made.
void place_file(ScratchMachine& machine, const std::filesystem::path& built,
                const std::string& windows_path);

// Starts the program at `windows_path` with the command line "\"<path>\" <arguments>".
platform::process::Child start_program(const std::string& windows_path, std::string_view arguments,
                                       platform::process::LaunchOptions options = {});

// Waits for the program to end (at most a minute, generous for a sanitizer build); fails the test
// and returns 0xFFFFFFFF when it does not end.
uint32_t wait_for_exit(platform::process::Child& child);

// Memory for argument cells: every block it hands out lies below 2 GiB and lives as long as it.
class CellMemory {
 public:
  CellMemory();
  platform::native::Cell text(std::string_view text);             // NUL-terminated narrow text
  platform::native::Cell wide(std::u16string_view text);          // NUL-terminated UTF-16
  platform::native::Cell words(std::span<const uint32_t> words);  // an array of 32-bit numbers

 private:
  platform::native::Cell copy(const void* data, std::size_t size);
  std::unique_ptr<platform::LowArena> arena_;
};

// An export of a loaded library, called with cells as the script host calls it.
platform::native::Cell call_export(platform::native::ModuleHandle module, const char* name,
                                   std::initializer_list<platform::native::Cell> cells);

}  // namespace knt::test
