/*
 * Gives the Windows path of the running program: a path stored by set_program_path first, then
 * what process::image_path reports for this process, and otherwise a path in the profile's
 * Downloads folder named after the executable read_exe finds, with ".exe" added when it has no
 * extension. Only the stored path is kept; the fallbacks are worked out again on each call.
 */
#include "platform/program_path.h"

#include <mutex>

#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "process/process_internal.h"
#include "machine/windows_layout.h"

namespace platform::program {
namespace {

std::mutex g_mutex;
std::string g_program_path;  // guarded by g_mutex

}  // namespace

std::string program_path() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_program_path.empty()) return g_program_path;
  }
  if (auto own = process::image_path(current_process_id())) return *own;
  std::string name = "KNTInstaller.exe";
  if (auto exe = process::read_exe(current_process_id())) name = exe->filename().string();
  if (path::extension(name).empty()) name += ".exe";
  auto machine = Machine::current();
  const std::string profile = machine ? layout::windows_folders((*machine)->settings()).profile
                                      : std::string("C:\\Users\\User");
  return path::join(path::join(profile, "Downloads"), name);
}

void set_program_path(std::string_view windows_path) {
  std::lock_guard lock(g_mutex);
  g_program_path = windows_path;
}

}  // namespace platform::program
