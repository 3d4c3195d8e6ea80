// The helper's log filter: a default level and per-target levels, read from directives such as
// "info,lumivane_lib::download=debug,lumivane_lib::ai_tools::cache=off".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace lumivane_lib::logging {

// "trace", "debug", "info", "warn" (or "warning"), "error" and "off", in any letter case.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text);

class Filter {
 public:
  // The default filter: everything at info and above.
  Filter() = default;

  // Directives separated by commas, blanks around them ignored: a bare level sets the default
  // level (info when none is given); "target=level" sets the level of a target and of every
  // target below it ("a::b" covers "a::b::c", not "a::bc"); a bare target enables all its
  // levels. Directives that do not parse are skipped; a later directive for the same target
  // wins.
  static Filter parse(std::string_view directives);

  // The level of the most specific directive that covers the target, else the default level.
  spdlog::level::level_enum level_for(std::string_view target) const;
  spdlog::level::level_enum default_level() const { return default_level_; }

 private:
  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };
  spdlog::level::level_enum default_level_ = spdlog::level::info;
  std::vector<Directive> directives_;
};

}  // namespace lumivane_lib::logging
