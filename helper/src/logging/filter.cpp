/*
 * Parses comma-separated log directives and answers which level applies to a target. A bare level
 * sets the default, a bare name enables that target at trace, and target=level sets a level for
 * the target and its '::' children; level_for picks the longest matching target.
 */
#include "logging/filter.h"

#include "platform/paths.h"

namespace lumivane_lib::logging {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Matches whole path segments only: directive "net" covers "net" and "net::http" but not
// "network".
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

// Case-insensitive; "warning" is accepted as warn, and no word here gives critical.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  const std::string lower = platform::path::ascii_lower(text);
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

Filter Filter::parse(std::string_view directives) {
  Filter filter;
  while (!directives.empty()) {
    const size_t comma = directives.find(',');
    const std::string_view item = trim_blanks(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
    // Empty items from ",," or a trailing comma are skipped.
    if (item.empty()) continue;

    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        filter.default_level_ = *level;
      } else {
        filter.directives_.push_back({std::string(item), spdlog::level::trace});
      }
      continue;
    }
    const std::string_view target = trim_blanks(item.substr(0, equals));
    const auto level = parse_level(trim_blanks(item.substr(equals + 1)));
    // An item with an empty target or an unknown level is dropped without notice, e.g. "=info" or
    // "net=loud".
    if (target.empty() || !level) continue;
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& directive : directives_) {
    if (!covers(directive.target, target)) continue;
    // Longer targets are more specific; among equals the later directive wins.
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  // With no match the default applies, as set by the last bare level item.
  return best != nullptr ? best->level : default_level_;
}

}  // namespace lumivane_lib::logging
