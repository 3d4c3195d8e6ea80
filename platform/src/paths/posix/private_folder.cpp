// Private folders as Linux has them: mkdir with mode 0700, so only the owner may list, enter or
// write it; mkdir fails on any existing name (a folder, a file or a symbolic link), which is what
// keeps an existing folder from being reused.
#include "platform/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/errors.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/process_id.h"
#include "platform/text.h"

namespace platform::private_folder {
namespace {

constexpr int kAttempts = 16;
constexpr size_t kMaxPathChars = 259;

std::string random_suffix() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator()));
  return text;
}

}  // namespace

Result<std::string> create(std::string_view parent, std::string_view prefix) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string path = std::string(parent) + std::string(prefix) +
                             std::to_string(current_process_id()) + "_" + random_suffix();
    if (text::utf8_to_utf16(path).size() > kMaxPathChars) {
      return make_error(win32::kFilenameExcedRange, "the private folder " + path);
    }
    auto host = to_host(path);
    if (!host) return host.error();
    if (::mkdir(host->c_str(), 0700) == 0) {
      // The mode is applied exactly, whatever the process's umask left of it.
      ::chmod(host->c_str(), 0700);
      return path;
    }
    if (errno != EEXIST) {
      if (errno == ENOENT) return make_error(win32::kPathNotFound, "the parent of " + path);
      return error_from_errno(errno, "creating the private folder " + path);
    }
  }
  return make_error(win32::kAlreadyExists, "no free name for a private folder in " +
                                               std::string(parent));
}

}  // namespace platform::private_folder
