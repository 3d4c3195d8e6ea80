// shell32 and shlwapi exports the scripts call through native calls.
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "native/native_modules_internal.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform::native {
namespace {

// void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2). Nothing on this
// machine caches shell state, so the notice is only written to the debug output.
void knt_SHChangeNotify(int32_t event, uint32_t flags, const void* item1,
                                   const void* item2) {
  dialogs::debug_output(fmt::format("SHChangeNotify event={:#x} flags={:#x}",
                                    static_cast<uint32_t>(event), flags));
}

// BOOL PathFileExistsW(LPCWSTR path): a file or a folder.
int32_t knt_PathFileExistsW(const char16_t* path) {
  const std::string text = builtin::wide_text(path);
  auto host = to_host(text);
  std::error_code ec;
  if (text.empty() || !host || !std::filesystem::exists(*host, ec)) {
    win32::set_last_error(win32::kFileNotFound);
    return 0;
  }
  return 1;
}

using builtin::arg;

Cell change_notify_entry(std::span<const Cell> c) {
  knt_SHChangeNotify(static_cast<int32_t>(arg(c, 0)), arg(c, 1), cell_pointer<const void>(arg(c, 2)),
                     cell_pointer<const void>(arg(c, 3)));
  return 0;
}

Cell path_file_exists_entry(std::span<const Cell> c) {
  return static_cast<Cell>(knt_PathFileExistsW(cell_pointer<const char16_t>(arg(c, 0))));
}

const std::array kShell32 = {
    BuiltinExport{"SHChangeNotify", reinterpret_cast<void*>(&knt_SHChangeNotify), change_notify_entry},
};

const std::array kShlwapi = {
    BuiltinExport{"PathFileExistsW", reinterpret_cast<void*>(&knt_PathFileExistsW),
                  path_file_exists_entry},
};

}  // namespace
}  // namespace platform::native

namespace platform::native::builtin {

std::span<const BuiltinExport> shell32_exports() { return kShell32; }
std::span<const BuiltinExport> shlwapi_exports() { return kShlwapi; }

}  // namespace platform::native::builtin
