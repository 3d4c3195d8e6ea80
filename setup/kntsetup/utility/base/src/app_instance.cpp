#include <mutex>

#include <fmt/format.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "platform/dialogs.h"

namespace kntsetup {

namespace {

// The guard of this process stays open until it ends, so the name stays taken.
std::mutex g_kept_mutex;
std::vector<platform::NamedMutex>& kept_mutexes() {
  static std::vector<platform::NamedMutex> kept;
  return kept;
}

}  // namespace

std::string MakeInstanceMutexName(std::string_view prefix, int number) {
  std::string name(prefix);
  if (number != 0) name += std::to_string(number);
  platform::dialogs::debug_output(fmt::format(" szObjectName = {} ", name));
  return name;
}

std::unique_ptr<platform::NamedMutex> CreateAppInstance(std::string_view prefix, int number) {
  // The mutex is the user's own: another user cannot hold the name to keep the installer from
  // starting (a null ACL would let anyone open it).
  auto mutex = platform::NamedMutex::create(MakeInstanceMutexName(prefix, number));
  if (!mutex) return nullptr;
  if (mutex->already_existed()) {
    if (auto window = platform::windows::find_window("CDlgInstall", std::nullopt);
        window && window->has_value()) {
      (void)platform::windows::set_foreground((*window)->hwnd);
    }
    return std::make_unique<platform::NamedMutex>(std::move(*mutex));
  }
  std::lock_guard lock(g_kept_mutex);
  kept_mutexes().push_back(std::move(*mutex));
  return nullptr;
}

}  // namespace kntsetup
