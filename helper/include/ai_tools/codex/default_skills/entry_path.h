// The checks on one stored ZIP entry name of a skill bundle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

struct EntryPath {
  std::vector<std::string> components;  // plain names, the skill first
  bool is_folder = false;               // the stored name ends with a separator
};

// The components of a stored name that lies inside one of `skills`, or the error text:
// "invalid bundled skill path: {}", "unsafe bundled skill path: {}" or
// "unexpected bundled skill path: {}".
common::Expected<EntryPath, std::string> check_entry_path(std::string_view stored,
                                                          const std::vector<std::string>& skills);

}  // namespace lumivane_lib::ai_tools::codex::default_skills
