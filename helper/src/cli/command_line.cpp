/*
 * Parses the helper's command line into HelperArgs and reports bad input. parse_arguments walks
 * the arguments, takes each flag's value from the next argument and fills in defaults at the end.
 * run either prints the failure lines to a stream and returns the bad-command-line exit code, or
 * hands the parsed arguments to the workflow. quoted_list renders the raw arguments for the error
 * message.
 */
#include "cli/command_line.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "common/unicode.h"
#include "platform/paths.h"

namespace lumivane_lib::cli {
namespace {

std::string escape_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char32_t c : common::to_scalar_values(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          out += common::from_scalar_values(std::u32string(1, c));
        }
    }
  }
  out += '"';
  return out;
}

// Any extra lines come before the closing "invalid arguments" line, which lists every argument.
ParseFailure invalid(const std::vector<std::string>& args, std::vector<std::string> lines = {}) {
  lines.push_back("corvanta_helper: invalid arguments: " + quoted_list(args));
  return ParseFailure{std::move(lines)};
}

std::optional<ai_tools::HelperToolKind> tool_from_value(std::string_view value) {
  // Surrounding white space and ASCII case are ignored, so " Claude " is looked up as "claude".
  const std::string name = platform::path::ascii_lower(common::trim_white_space(value));
  return ai_tools::helper_tool_kind_from_name(name);
}

}  // namespace

// Returns 0 for an empty text, a bare sign, any non-digit or a value outside int64_t; e.g.
// "9223372036854775808" gives 0 while "-9223372036854775808" fits.
int64_t parse_decimal_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate towards the sign so that the most negative value still fits.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (negative) {
      // Division truncates toward zero, so with value -922337203685477580 a final digit 8 passes
      // and reaches the minimum, while a digit 9 returns 0.
      if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return 0;
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return 0;
      value = value * 10 + digit;
    }
  }
  return value;
}

std::string quoted_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += escape_debug(args[i]);
  }
  out += ']';
  return out;
}

common::Expected<ai_tools::HelperArgs, ParseFailure> parse_arguments(
    const std::vector<std::string>& args) {
  ai_tools::HelperArgs parsed;
  int64_t union_id = 0;
  int64_t app_id = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A flag that is the last argument has no value; otherwise the next argument is always taken
    // as the value, even if it starts with --.
    const bool has_value = i + 1 < args.size();
    if (arg == "--app-id" || arg == "--union-id") {
      const int64_t value = has_value ? parse_decimal_id(args[++i]) : 0;
      (arg == "--app-id" ? app_id : union_id) = value;
    } else if (arg == "--version") {
      parsed.version = has_value ? args[++i] : std::string();
    } else if (arg == "--tool-id") {
      const auto tool = has_value ? tool_from_value(args[++i]) : std::nullopt;
      // A missing or unrecognised tool name fails with only the generic invalid-arguments line.
      if (!tool) return common::unexpected(invalid(args));
      parsed.tool = *tool;
    } else {
      return common::unexpected(
          invalid(args, {"corvanta_helper: unknown argument `" + arg + "`"}));
    }
  }
  // Zero, negative and unparsable ids fall back here: a union id below 2 becomes 1 and an app id
  // below 1 becomes 50. A repeated flag keeps its last value.
  parsed.union_id = union_id >= 2 ? union_id : 1;
  parsed.app_id = app_id >= 1 ? app_id : 50;
  return parsed;
}

uint32_t run(const std::vector<std::string>& args,
             const std::function<uint32_t(const ai_tools::HelperArgs&)>& workflow,
             std::FILE* err) {
  auto parsed = parse_arguments(args);
  if (!parsed) {
    for (const std::string& line : parsed.error().lines) {
      (void)std::fwrite(line.data(), 1, line.size(), err);
      (void)std::fputc('\n', err);
    }
    (void)std::fflush(err);
    // The workflow is not called when parsing fails.
    return kBadCommandLineExitCode;
  }
  return workflow(*parsed);
}

}  // namespace lumivane_lib::cli
