/*
 * Holds the file-system helpers of the default-skills code. inspect and list_folder describe
 * entries through find_files, testing for links before folders so a linked folder reads as Link.
 * sha256_hex turns bytes into a hex digest. next_staging_name and next_backup_name give names
 * unique within this process, built as prefix, process id, dash and counter, which
 * remove_leftovers matches later.
 */
#include "ai_tools/codex/default_skills/skill_files.h"

#include <openssl/evp.h>

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/leftovers.h"
#include "platform/find_files.h"
#include "platform/paths.h"
#include "platform/process_id.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

namespace find_files = platform::find_files;

Node node_of(const find_files::Entry& entry) {
  // Links and folders get size 0; only files carry a size.
  if (entry.is_link()) return {NodeKind::Link, 0};
  if (entry.is_directory()) return {NodeKind::Folder, 0};
  return {NodeKind::File, entry.size};
}

// One counter serves both prefixes and starts at 1. fetch_add keeps it unique across threads.
// Example: process 4242 first asks for ".lumivane-skills-4242-1", and the next request gets number
// 2.
std::atomic<uint64_t> temporary_name_counter{1};

std::string next_temporary_name(std::string_view prefix) {
  const uint64_t number = temporary_name_counter.fetch_add(1);
  return fmt::format("{}{}-{}", prefix, platform::current_process_id(), number);
}

}  // namespace

platform::Result<Node> inspect(std::string_view path) {
  auto found = find_files::find(path);
  if (!found) {
    const uint32_t code = found.error().code;
    // A missing file or path is a normal answer, a default Node, not an error; other errors are
    // passed on.
    if (code == platform::win32::kFileNotFound || code == platform::win32::kPathNotFound) {
      return Node{};
    }
    return found.error();
  }
  if (found->empty()) return Node{};
  return node_of(found->front());
}

platform::Result<std::vector<FolderEntry>> list_folder(std::string_view folder) {
  auto found = find_files::find(platform::path::join(folder, "*"));
  if (!found) return found.error();
  std::vector<FolderEntry> entries;
  for (const find_files::Entry& entry : *found) {
    // The "." and ".." entries that the wildcard listing returns are left out.
    if (entry.name == "." || entry.name == "..") continue;
    entries.push_back({entry.name, entry.path, node_of(entry)});
  }
  return entries;
}

platform::Status remove_tree(std::string_view folder) { return platform::leftovers::remove_tree(folder); }

std::string sha256_hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(length * 2);
  // Each byte gives two lowercase hex digits, so SHA-256 yields 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string next_staging_name() { return next_temporary_name(".lumivane-skills-"); }

std::string next_backup_name() { return next_temporary_name(".lumivane-skills-old-"); }

}  // namespace lumivane_lib::ai_tools::codex::default_skills
