// The command line of corvanta_helper: --tool-id, --version, --app-id and --union-id, each
// followed by its value as the next argument.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tools/helper_args.h"
#include "common/expected.h"

namespace lumivane_lib::cli {

// Exit code of a bad command line.
inline constexpr uint32_t kBadCommandLineExitCode = 4;

// The lines a bad command line writes to standard error (each without its line feed): the
// unknown-argument line when an option was not recognised, then the invalid-arguments line.
struct ParseFailure {
  std::vector<std::string> lines;
};

// Parses the arguments after the program name.
common::Expected<ai_tools::HelperArgs, ParseFailure> parse_arguments(
    const std::vector<std::string>& args);

// A signed 64-bit decimal: an optional "+" or "-", then digits only. Anything else, an empty
// text, a lone sign or an overflow reads as 0.
int64_t parse_decimal_id(std::string_view text);

// The argument list as a debugging list: ["a", "b \"c\""], with backslashes, quotes and control
// characters escaped.
std::string quoted_list(const std::vector<std::string>& args);

// main's work after the log is set up: parse, and on success run the workflow and return its
// exit code; on failure write the failure lines to `err` and return 4 without running it.
uint32_t run(const std::vector<std::string>& args,
             const std::function<uint32_t(const ai_tools::HelperArgs&)>& workflow,
             std::FILE* err);

}  // namespace lumivane_lib::cli
