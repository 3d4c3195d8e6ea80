// The few file-system questions the default skills ask, over the platform's file facilities:
// what is at a path (without following links), a folder's entries, removing a tree, hashing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

enum class NodeKind { Missing, File, Folder, Link };

struct Node {
  NodeKind kind = NodeKind::Missing;
  uint64_t size = 0;  // files only
};

// What stands at the path; a symbolic link or junction is a Link, never followed.
platform::Result<Node> inspect(std::string_view path);

struct FolderEntry {
  std::string name;
  std::string path;
  Node node;
};

// The entries of a folder without "." and "..", in the order the folder lists them.
platform::Result<std::vector<FolderEntry>> list_folder(std::string_view folder);

// Removes a folder with all its content; links inside are removed, never followed.
platform::Status remove_tree(std::string_view folder);

std::string sha256_hex(std::span<const uint8_t> bytes);

// The next free-name candidates in the skills folder: ".lumivane-skills-{pid}-{n}" and
// ".lumivane-skills-old-{pid}-{n}", numbered by one process-wide counter that starts at 1.
std::string next_staging_name();
std::string next_backup_name();

}  // namespace lumivane_lib::ai_tools::codex::default_skills
