// The per-source wide writers: a line formatted with wide printf rules into a buffer of fixed
// size, trailing CR and LF removed, then logged at info behind "[<source> <function>: <line>] ".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace rjbase {

class CRJBaseLog;

struct SourceWriter {
  const char* source;        // the source file's base name: "installmgr"
  std::size_t capacity;      // wide characters of the format buffer; longer lines are cut
  const char* debug_prefix;  // not null: the text also goes to the debugger output behind it
};

inline constexpr SourceWriter kAiToolInstallWriter{"aitoolinstall", 2048, nullptr};
inline constexpr SourceWriter kInstallMgrWriter{"installmgr", 4096, "[installmgr] "};

// Formats and logs one line through `log` (the process's log by default). The format follows
// the wide printf rules of this platform: wide texts are passed with %ls (see Wide below).
void WriteSourceLine(const SourceWriter& writer, const char* function, int line,
                     const wchar_t* format, ...);
void VWriteSourceLine(CRJBaseLog& log, const SourceWriter& writer, const char* function, int line,
                      const wchar_t* format, va_list args);

// UTF-8 text as a wide string for a %ls argument.
std::wstring Wide(std::string_view utf8);

}  // namespace rjbase
