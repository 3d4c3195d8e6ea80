// RJStatDllApi: the twenty exports of the product's statistics library pqstat.dll, bound by name
// from one loaded module. Every export takes and returns 32-bit cells (a text or an array is
// passed by an address below 2 GiB); an export the library lacks stays unbound and is never
// called.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>

#include "platform/native_modules.h"

namespace kntsetup::installer {

// The exports in table order.
enum class StatExport : size_t {
  kInit,
  kProxy,
  kDispatchAddr,
  kOnlineAddr,
  kActionAddr,
  kInstallAddr,
  kLoginoutAddr,
  kUnionid,
  kAppid,
  kLevel,
  kVersion,
  kVersionEx,
  kOnline,
  kOffline,
  kAction,
  kMutilaction,
  kInstall,
  kClose,
  kAppInstall,
  kHttpPost,
  kCount,
};

inline constexpr std::array<const char*, static_cast<size_t>(StatExport::kCount)> kStatExportNames = {
    "stat_init",        "stat_proxy",       "stat_dispatch_addr", "stat_online_addr",
    "stat_action_addr", "stat_install_addr", "stat_loginout_addr", "stat_unionid",
    "stat_appid",       "stat_level",       "stat_version",       "stat_version_ex",
    "stat_online",      "stat_offline",     "stat_action",        "stat_mutilaction",
    "stat_install",     "stat_close",       "stat_app_install",   "stat_http_post"};

class RJStatDllApi {
 public:
  // Takes over one reference of `module` and binds every export it has.
  void Bind(platform::native::ModuleHandle module);
  // FreeLibrary when loaded; every export and the module become unbound.
  void Unload();

  bool loaded() const { return module_ != 0; }
  bool bound(StatExport which) const { return procedure(which) != nullptr; }
  // Calls the export with `cells`; nullopt when it is not bound.
  std::optional<platform::native::Cell> Call(StatExport which,
                                             std::initializer_list<platform::native::Cell> cells) const;

 private:
  const platform::native::Procedure* procedure(StatExport which) const {
    return procedures_[static_cast<size_t>(which)];
  }

  std::array<const platform::native::Procedure*, static_cast<size_t>(StatExport::kCount)>
      procedures_{};
  platform::native::ModuleHandle module_ = 0;
};

}  // namespace kntsetup::installer
