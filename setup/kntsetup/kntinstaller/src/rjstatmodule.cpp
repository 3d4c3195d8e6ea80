/*
 * Loads the statistics library that sits beside the installer, passes it the app id, union id,
 * version and dispatch host, and then initialises it. Actions are reported later from tasks posted
 * to the module's own queue, and Shutdown sends the offline and close calls. Strings and arrays
 * for the library are copied into a low arena by CopyToCell and freed right after the call by
 * FreeCell, under one mutex. Init must run first, since it loads and binds the library. The
 * destructor stops and unloads again.
 */
#include "rjstatmodule.h"

#include <cstring>

#include <fmt/format.h>

#include "platform/dialogs.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/program_path.h"
#include "platform/text.h"
#include "scan_int.h"

namespace kntsetup::installer {
namespace {

using platform::native::Cell;

// "%d.%d.%d.%d" over `version`: the fields read before the first mismatch replace the defaults.
void ScanVersion(std::string_view version, std::array<uint32_t, 4>& numbers) {
  // A copy gives ScanInt a NUL-terminated string, which a string_view does not guarantee.
  const std::string text(version);
  const char* at = text.c_str();
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      if (*at != '.') return;
      ++at;
    }
    int value = 0;
    if (!ScanInt(at, value)) return;
    // A negative field converts modulo 2^32.
    numbers[i] = static_cast<uint32_t>(value);
  }
}

std::string ToAnsi(std::string_view text) {
  auto machine = platform::Machine::current();
  // 65001 is the UTF-8 code page, used when the machine settings can't be read. If the conversion
  // fails, the UTF-8 text is passed on unchanged.
  const uint32_t code_page = machine ? (*machine)->settings().ansi_code_page : 65001;
  auto ansi = platform::text::utf8_to_ansi(text, code_page);
  return ansi ? *ansi : std::string(text);
}

}  // namespace

std::string GetModuleFolder() {
  // The trailing backslash lets a file name be appended directly, as Init does.
  return platform::path::parent(platform::program::program_path()) + "\\";
}

platform::Result<platform::file_version::FixedFileVersion> GetModuleFileVersion() {
  return platform::file_version::program_file_version();
}

RJStatModule::RJStatModule() {
  // If no arena can be made, arena_ stays empty and every CopyToCell returns 0.
  if (auto arena = platform::LowArena::create()) arena_ = std::move(*arena);
}

RJStatModule::~RJStatModule() {
  Stop();
  api_.Unload();
}

Cell RJStatModule::CopyToCell(const void* bytes, size_t size) {
  std::lock_guard lock(arena_mutex_);
  if (!arena_) return 0;
  // Reallocating from null allocates. FreeCell frees by reallocating to zero, so it must be given
  // the same size.
  void* block = arena_->reallocate(nullptr, 0, size);
  if (!block) return 0;
  std::memcpy(block, bytes, size);
  // The cell carries the block's address as an integer argument for the library.
  return static_cast<Cell>(reinterpret_cast<uintptr_t>(block));
}

void RJStatModule::FreeCell(Cell cell, size_t size) {
  if (cell == 0) return;
  std::lock_guard lock(arena_mutex_);
  // Only a nonzero cell gets here, and CopyToCell returns one only when arena_ exists.
  arena_->reallocate(platform::native::cell_pointer<void>(cell), size, 0);
}

bool RJStatModule::Init(uint32_t app_id, uint32_t union_id, std::string_view version,
                        std::string_view host, std::string_view) {
  app_id_ = app_id;
  union_id_ = union_id;
  host_ = host;
  // The queue is started so that PostAction tasks have somewhere to run. A failed start is
  // ignored.
  if (IsStopped()) (void)Start();
  // Only the library beside the installer, by its full path: never one found on a search path.
  const std::string path = GetModuleFolder() + "pqstat.dll";
  auto module = platform::native::load_library(path);
  if (!module) {
    platform::dialogs::debug_output(
        fmt::format("RJStatModule: LoadLibrary {} failed: {}", path, module.code()));
    return false;
  }
  // The library passes only the low byte of the app id and the low 16 bits of the union id, so a
  // union id of 0x12345 arrives as 0x2345.
  api_.Bind(*module);
  (void)api_.Call(StatExport::kAppid, {app_id_ & 0xFFu});
  (void)api_.Call(StatExport::kUnionid, {union_id_ & 0xFFFFu});
  version_ = {1, 0, 0, 1};
  if (!version.empty()) {
    ScanVersion(version, version_);
  } else if (auto fixed = GetModuleFileVersion()) {
    version_ = {fixed->file_version_ms >> 16, fixed->file_version_ms & 0xFFFF,
                fixed->file_version_ls >> 16, fixed->file_version_ls & 0xFFFF};
  }
  (void)api_.Call(StatExport::kVersionEx, {version_[0], version_[1], version_[2], version_[3]});
  const std::string ansi_host = ToAnsi(host_);
  // The size includes the terminating NUL, and the same size is passed to FreeCell once the call
  // returns.
  const Cell host_cell = CopyToCell(ansi_host.c_str(), ansi_host.size() + 1);
  (void)api_.Call(StatExport::kDispatchAddr, {host_cell, kStatDispatchPort});
  FreeCell(host_cell, ansi_host.size() + 1);
  platform::dialogs::debug_output(
      fmt::format("RJStatModule: Version info: {}.{}.{}.{}\n", version_[0] & 0xFFFF,
                  version_[1] & 0xFFFF, version_[2] & 0xFFFF, version_[3] & 0xFFFF));
  const auto initialised = api_.Call(StatExport::kInit, {});
  // Success needs a nonzero low byte in kInit's result. An unbound kInit gives false.
  return initialised && (*initialised & 0xFFu) != 0;
}

bool RJStatModule::PostAction(uint32_t action_id, uint32_t flag) {
  auto task = std::make_shared<EasyTask0>(
      [this, action_id, flag] { ReportActionTask(action_id, static_cast<uint8_t>(flag & 0xFF)); });
  task->SetOwner(this);
  return Post(std::move(task));
}

void RJStatModule::ReportActionTask(uint32_t action_id, uint8_t flag) {
  // If the export is unbound, no arena block is taken.
  if (!api_.bound(StatExport::kMutilaction)) return;
  const uint32_t ids[1] = {action_id};
  // The library gets an array of one id together with its count, 1.
  const Cell array = CopyToCell(ids, sizeof ids);
  (void)api_.Call(StatExport::kMutilaction, {array, 1, flag});
  FreeCell(array, sizeof ids);
}

void RJStatModule::Shutdown() {
  // The queue is stopped before the offline and close calls and the unload.
  Stop();
  (void)api_.Call(StatExport::kOffline, {});
  (void)api_.Call(StatExport::kClose, {kStatCloseWait});
  api_.Unload();
}

}  // namespace kntsetup::installer
