// Reading a script's JSON answer: the whole trimmed output first, then each non-empty line in
// order; the first that parses as the expected object wins.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "common/unicode.h"

namespace lumivane_lib::ai_tools::claude {

// `read` turns a parsed value into T, or an error text when it is not the expected object.
template <typename T, typename Read>
common::Expected<T, std::string> parse_json_answer(std::string_view output, Read read) {
  std::optional<std::string> first_error;
  auto attempt = [&](std::string_view text) -> std::optional<T> {
    auto value = nlohmann::json::parse(text, nullptr, false);
    common::Expected<T, std::string> parsed =
        value.is_discarded() ? common::Expected<T, std::string>(common::unexpected(std::string("not valid JSON")))
                             : read(value);
    if (parsed) return std::move(parsed).value();
    if (!first_error) first_error = parsed.error();
    return std::nullopt;
  };
  const std::string whole = common::trim_white_space(output);
  if (auto parsed = attempt(whole)) return std::move(*parsed);
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string line = common::trim_white_space(output.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (auto parsed = attempt(line)) return std::move(*parsed);
  }
  return common::unexpected(fmt::format("expected JSON output: {}; output={}",
                                        first_error.value_or("empty output"), output));
}

}  // namespace lumivane_lib::ai_tools::claude
