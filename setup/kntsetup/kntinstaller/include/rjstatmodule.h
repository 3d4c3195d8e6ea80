// RJStatModule: the installer's link to the product's statistics library pqstat.dll, which lies
// in the installer's own folder. Init loads it by its full path, binds its exports and hands it
// the app id, union id, version and dispatch address; PostAction reports an option action on the
// module's one worker thread; Shutdown stops the worker and tells the library the installer goes
// offline. Without the library every call is skipped and the installer works the same.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_version.h"
#include "platform/low_memory.h"
#include "platform/native_modules.h"
#include "platform/result.h"
#include "rjbase/product_hosts.h"
#include "rjstatdllapi.h"
#include "thread_pool.h"

namespace kntsetup::installer {

// Actions the install click reports.
enum StatActionId : uint32_t {
  kDesktopLaunchSelected = 25103,
  kDesktopLaunchNotSelected = 25104,
  kAutostartSelected = 25105,
  kAutostartNotSelected = 25106,
};

inline constexpr uint32_t kStatDispatchPort = 8700;
inline constexpr uint32_t kStatCloseWait = 200;
// The product statistics service's dispatch host.
inline constexpr const char* kStatDispatchHost = corvanta::hosts::kStatDispatchHost;

// A shared singleton: created once per process on first use, one reference kept in a static
// holder until Release (or process exit).
template <class T>
class CSingleT : public std::enable_shared_from_this<T> {
 public:
  static std::shared_ptr<T> Instance() {
    static std::once_flag once;
    std::call_once(once, [] { Holder() = std::make_shared<T>(); });
    return Holder();
  }
  // Drops the holder's reference (the end of the window run); later Instance calls give null.
  static void Release() { Holder().reset(); }

 private:
  static std::shared_ptr<T>& Holder() {
    static std::shared_ptr<T> holder;
    return holder;
  }
};

// The running program's folder with a trailing backslash (GetModuleFileNameW, last element
// removed).
std::string GetModuleFolder();
// The running program's fixed file version.
platform::Result<platform::file_version::FixedFileVersion> GetModuleFileVersion();

class RJStatModule : public ThreadPoolImpl, public CSingleT<RJStatModule> {
 public:
  RJStatModule();
  ~RJStatModule() override;

  // Starts the worker, loads "<program folder>\pqstat.dll", binds it and makes the identifying
  // calls: stat_appid (low 8 bits), stat_unionid (low 16 bits), stat_version_ex (from `version`
  // "a.b.c.d", else the program's file version, else 1.0.0.1), stat_dispatch_addr(host, 8700).
  // Returns stat_init's answer; false when the library or stat_init is missing.
  bool Init(uint32_t app_id, uint32_t union_id, std::string_view version, std::string_view host,
            std::string_view ignored = {});
  // Queues stat_mutilaction([id], 1, low byte of `flag`) for the worker; true when queued.
  bool PostAction(uint32_t action_id, uint32_t flag);
  // The end of the window run: stops the worker (pending actions are dropped), then
  // stat_offline(), stat_close(200), and unloads the library.
  void Shutdown();

  const RJStatDllApi& api() const { return api_; }
  // The four numbers Init reported ("1.0.0.1" before Init).
  std::array<uint32_t, 4> reported_version() const { return version_; }

 private:
  void ReportActionTask(uint32_t action_id, uint8_t flag);
  // Copies `bytes` into memory below 2 GiB for one call; freed with FreeCell.
  platform::native::Cell CopyToCell(const void* bytes, size_t size);
  void FreeCell(platform::native::Cell cell, size_t size);

  RJStatDllApi api_;
  uint32_t app_id_ = 0;
  uint32_t union_id_ = 0;
  std::string host_;
  std::array<uint32_t, 4> version_ = {1, 0, 0, 1};
  std::mutex arena_mutex_;
  std::unique_ptr<platform::LowArena> arena_;
};

}  // namespace kntsetup::installer
