#include "volumes/mounted_folders.h"

#include <string>

#include "platform/paths.h"

namespace platform::volumes {
namespace {

// The path's normalized text with a trailing separator, so that prefixes end at a component.
std::string folder_text(std::string_view path) {
  auto normalized = path::normalize(path);
  if (!normalized) return {};
  std::string text = path::ascii_lower(*normalized);
  if (!text.ends_with('\\')) text += '\\';
  return text;
}

}  // namespace

const MountedFolder* mounted_folder_of(const MachineSettings& settings, std::string_view path) {
  const std::string target = folder_text(path);
  if (target.empty()) return nullptr;
  const MountedFolder* best = nullptr;
  size_t best_length = 0;
  for (const MountedFolder& mounted : settings.mounted_folders) {
    const std::string folder = folder_text(mounted.path);
    if (!folder.empty() && target.starts_with(folder) && folder.size() > best_length) {
      best = &mounted;
      best_length = folder.size();
    }
  }
  return best;
}

const MountedFolder* mounted_folder_at(const MachineSettings& settings, std::string_view root) {
  const std::string target = folder_text(root);
  if (target.empty()) return nullptr;
  for (const MountedFolder& mounted : settings.mounted_folders) {
    if (folder_text(mounted.path) == target) return &mounted;
  }
  return nullptr;
}

}  // namespace platform::volumes
