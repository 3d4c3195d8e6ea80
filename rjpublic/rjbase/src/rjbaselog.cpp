/*
 * Keeps the process's single log object and sets it up. InitLogger cuts and converts the given
 * path, deletes older dated logs of the same name, opens the daily sink and wraps it in an spdlog
 * logger that also becomes spdlog's default. DeleteStaleLogs lists the folder and removes plain
 * files named as dated logs of that name, except today's.
 */
#include "rjbase/rjbaselog.h"

#include <cctype>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>
#include <spdlog/details/os.h>
#include <spdlog/spdlog.h>

#include "log_text.h"
#include "machine_daily_sink.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/find_files.h"
#include "platform/paths.h"

namespace rjbase {
namespace {
namespace fs = std::filesystem;

// Paths keep at most 259 bytes: the capacity less a terminator.
constexpr std::size_t kPathCapacity = 260;
constexpr const char* kLoggerName = "both";
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%t] %v";
constexpr int kRotationHour = 23;
constexpr int kRotationMinute = 59;

std::string today_log_name(const std::string& name) {
  const std::tm now = spdlog::details::os::localtime();
  return fmt::format("{}_{}-{:02}-{:02}.log", name, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    // The cast keeps bytes above 127 from reaching isdigit as negative values; an empty text
    // counts as all digits.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "<name>_YYYY-MM-DD.log", compared byte for byte (case-sensitive).
bool is_dated_log_of(std::string_view file, std::string_view name) {
  // The suffix "_YYYY-MM-DD.log" is 15 characters (1 + 4 + 1 + 2 + 1 + 2 + 4). Only digits are
  // checked, so a month of 99 still matches.
  if (!file.starts_with(name) || file.size() != name.size() + 15) return false;
  std::string_view rest = file.substr(name.size());  // "_YYYY-MM-DD.log"
  return rest[0] == '_' && all_digits(rest.substr(1, 4)) && rest[5] == '-' &&
         all_digits(rest.substr(6, 2)) && rest[8] == '-' && all_digits(rest.substr(9, 2)) &&
         rest.substr(11) == ".log";
}

}  // namespace

CRJBaseLog& CRJBaseLog::Instance() {
  static CRJBaseLog* instance = new CRJBaseLog;
  return *instance;
}

CRJBaseLog::~CRJBaseLog() = default;

void CRJBaseLog::InitLogger(const std::string& path) {
  const std::string ansi_path = path.substr(0, kPathCapacity - 1);
  // The path is converted to UTF-8 for the platform's path functions, and its parts go back to
  // ANSI because DeleteStaleLogs expects ANSI.
  const std::string windows_path = detail::from_ansi(ansi_path);
  const std::string name = platform::path::stem(platform::path::file_name(windows_path));
  const std::string folder = platform::path::parent(windows_path);
  DeleteStaleLogs(detail::to_ansi(folder), detail::to_ansi(name));

  // The day file is opened on the machine's path, never by its host name, so that a link placed
  // at the dated name cannot carry the log out of the machine.
  auto sink = detail::MachineDailySink::open(windows_path, kRotationHour, kRotationMinute);
  // On failure logger_ stays null, so LogInfo drops every line.
  if (!sink) {
    platform::dialogs::debug_output(sink.error().message);
    return;
  }
  try {
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink).value());
    logger->set_level(spdlog::level::info);
    logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
    // Flushing after each info line calls the sink's empty flush_; sink_it_ has already written
    // the line to the file.
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
    // Stored last, so an exception above leaves the object without a logger.
    logger_ = std::move(logger);
  } catch (const spdlog::spdlog_ex& e) {
    platform::dialogs::debug_output(e.what());
  } catch (...) {
    platform::dialogs::debug_output("Unknown exception in InitLogger");
  }
}

void CRJBaseLog::DeleteStaleLogs(const std::string& folder, const std::string& name) {
  const std::string log_name = detail::from_ansi(name);
  const std::string today = today_log_name(log_name);
  auto listing = platform::find_files::find(platform::path::join(detail::from_ansi(folder), "*"));
  if (!listing && listing.code() == platform::win32::kFileNotFound) return;  // an empty drive root
  if (!listing) {
    std::cout << "查找旧日志文件失败: " << folder << std::endl;
    return;
  }
  for (const auto& entry : *listing) {
    // Today's name is the file the sink opens, so it is skipped along with every name that is not
    // a dated log of this name.
    if (entry.name == today || !is_dated_log_of(entry.name, log_name)) continue;
    if (entry.is_directory() || entry.is_link()) continue;
    // A file that cannot be deleted stays; nothing to report.
    (void)platform::file_ops::remove_file(entry.path);
  }
}

}  // namespace rjbase
