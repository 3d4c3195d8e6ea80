/*
 * Formats a wide printf line into a zeroed buffer of the writer's capacity, trims trailing CR and
 * LF, converts it to UTF-8 and logs it with the source, function and line. WriteSourceLine only
 * collects its arguments for VWriteSourceLine on the process's log.
 */
#include "rjbase/source_writer.h"

#include <cwchar>
#include <vector>

#include "log_text.h"
#include "platform/dialogs.h"
#include "rjbase/rjbaselog.h"

namespace rjbase {

void WriteSourceLine(const SourceWriter& writer, const char* function, int line,
                     const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VWriteSourceLine(CRJBaseLog::Instance(), writer, function, line, format, args);
  va_end(args);
}

void VWriteSourceLine(CRJBaseLog& log, const SourceWriter& writer, const char* function, int line,
                      const wchar_t* format, va_list args) {
  // The buffer is zeroed first: a line that does not fit keeps its first capacity - 1
  // characters and its terminator.
  std::vector<wchar_t> buffer(writer.capacity, L'\0');
  if (buffer.empty() || !format) return;
  std::vswprintf(buffer.data(), buffer.size(), format, args);
  buffer.back() = L'\0';
  std::wstring_view text(buffer.data());
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.remove_suffix(1);
  const std::string utf8 = detail::wide_to_utf8(text);
  if (utf8.empty()) return;
  if (writer.debug_prefix) platform::dialogs::debug_output(std::string(writer.debug_prefix) + utf8);
  if (auto logger = log.logger()) {
    logger->info("[{} {}: {}] {}", writer.source, function ? function : "", line, utf8);
  }
}

std::wstring Wide(std::string_view utf8) { return detail::utf8_to_wide(utf8); }

}  // namespace rjbase
