// The single-instance guard of start-up: a mutex named after the product (or the script's own
// name for it), private to the current user. When another installer of this user holds it, that
// installer's window is brought to the front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "platform/mutex.h"

namespace kntsetup::installer {

inline constexpr const char* kInstanceMutexPrefix = "Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";
inline constexpr const char* kInstallWindowClass = "CDlgInstall";

struct SingleInstance {
  std::optional<platform::NamedMutex> mutex;  // held while the installer runs
  bool another_instance = false;                 // the name was already held
  int64_t app_id = 0;  // global_app_id, or 0 when the script names the mutex itself
};

// Reads global_install_mutex_guid and global_app_id and takes the mutex. A mutex that cannot be
// created counts as no other instance.
SingleInstance GuardSingleInstance(lua_State* L);

}  // namespace kntsetup::installer
