// The installer's one log: a daily file in the folder of the path given at start-up
// (Install.log gives Install_YYYY-MM-DD.log), one line per event at level info and above, each
// flushed at once. The logger is also spdlog's default logger.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <spdlog/logger.h>

namespace rjbase {

class CRJBaseLog {
 public:
  // The process's log object. It is never destroyed, so a thread that logs while the process
  // ends never finds it gone.
  static CRJBaseLog& Instance();

  CRJBaseLog() = default;
  virtual ~CRJBaseLog();
  CRJBaseLog(const CRJBaseLog&) = delete;
  CRJBaseLog& operator=(const CRJBaseLog&) = delete;

  // Opens the day's file for `path` (a Windows path in the machine's ANSI code page, at most 259
  // characters) after deleting the earlier dated logs of the same name. On failure the error
  // goes to the debugger output and the logger stays empty.
  void InitLogger(const std::string& path);

  // Deletes the dated logs "<name>_YYYY-MM-DD.log" in `folder` (both ANSI) except today's.
  static void DeleteStaleLogs(const std::string& folder, const std::string& name);

  // The logger, or null before InitLogger succeeded.
  std::shared_ptr<spdlog::logger> logger() const { return logger_; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

// Logs one info line through the process's log when it is open; otherwise drops it. Callers put
// their "[source function: line] " prefix into the format text.
template <class... Args>
void LogInfo(fmt::format_string<Args...> format, Args&&... args) {
  if (auto logger = CRJBaseLog::Instance().logger()) logger->info(format, std::forward<Args>(args)...);
}

}  // namespace rjbase
