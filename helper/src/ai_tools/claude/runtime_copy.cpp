// Copying the prepared Claude Code runtime folder into the user's profile.
#include <fmt/format.h>

#include "ai_tools/claude/claude.h"
#include "ai_tools/claude/tree.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

using Failure = common::Unexpected<std::string>;

TextResult copy_folder(const std::string& source, const std::string& target) {
  if (auto made = platform::file_ops::create_directories(target); !made) {
    return Failure{fmt::format("create Claude runtime target directory failed: {}", made.error().message)};
  }
  auto entries = list_folder(source);
  if (!entries) return Failure{fmt::format("enumerate Claude runtime directory failed: {}", entries.error())};
  for (const auto& entry : *entries) {
    const std::string destination = platform::path::join(target, entry.name);
    if (entry.is_link()) {
      // A link is neither followed nor copied: it could point anywhere on the machine.
      return Failure{fmt::format("inspect Claude runtime entry failed: {} is a link", entry.path)};
    }
    if (entry.is_directory()) {
      if (auto copied = copy_folder(entry.path, destination); !copied) return copied;
      continue;
    }
    if (auto copied = platform::file_ops::copy_file(entry.path, destination, false); !copied) {
      return Failure{fmt::format("copy Claude runtime file {} failed: {}", entry.path, copied.error().message)};
    }
  }
  return {};
}

}  // namespace

TextResult copy_runtime_tree(std::string_view source, std::string_view target) {
  if (!is_folder(source)) {
    return Failure{fmt::format("Claude runtime source directory does not exist: {}", source)};
  }
  return copy_folder(std::string(source), std::string(target));
}

}  // namespace lumivane_lib::ai_tools::claude
