/*
 * Builds temporary and unique names in Windows path form, measuring length in UTF-16 units against
 * the 260 limit. get_temp_file_name makes "<folder>\<up to three characters of prefix><hex
 * number>.tmp": it only forms the name when the caller gives a number, and otherwise creates the
 * file under the first free number. make_unique_name keeps a free path as it is, or else adds "
 * (n)" to its stem until no entry of that name exists.
 */
#include "platform/temp_names.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "files/file_locate.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform::temp_names {

namespace {

constexpr size_t kMaxPath = 260;
// The folder gets 246 units; the other 14 are kept for the separator, three prefix characters, up
// to four hex digits and ".tmp".
constexpr size_t kMaxTempFolder = kMaxPath - 14;

size_t utf16_length(std::string_view s) { return text::utf8_to_utf16(s).size(); }

// The first `count` characters (code points, not bytes) of a UTF-8 text.
std::string first_characters(std::string_view s, size_t count) {
  size_t pos = 0;
  // Each decode_next moves pos past one code point, so "héllo" with count 3 yields "hél", which is
  // four bytes; shorter text is taken whole.
  for (size_t taken = 0; taken < count && pos < s.size(); ++taken) text::decode_next(s, pos);
  return std::string(s.substr(0, pos));
}

std::string name_with(std::string_view folder, std::string_view prefix, uint32_t number) {
  std::string base(folder);
  // A backslash is added only when the folder is empty or does not already end in a separator.
  if (base.empty() || !path::is_separator(base.back())) base += '\\';
  return fmt::format("{}{}{:X}.tmp", base, first_characters(prefix, 3), number);
}

bool is_folder(std::string_view folder) {
  auto host = to_host(folder);
  struct stat info {};
  return host && ::stat(host->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<std::string> get_temp_file_name(std::string_view folder, std::string_view prefix,
                                       uint32_t unique) {
  if (utf16_length(folder) > kMaxTempFolder) {
    return make_error(win32::kBufferOverflow, fmt::format("the folder {} is too long", folder));
  }
  // Only the low 16 bits of a caller's number are used, and nothing is created or checked: 0x12345
  // with prefix "abcd" gives "abc2345.tmp".
  if (unique != 0) return name_with(folder, prefix, unique & 0xFFFF);
  if (!is_folder(folder)) {
    return make_error(win32::kDirectory, fmt::format("{} is not a folder", folder));
  }
  // The search starts at the tick count's low 16 bits, wraps at 0xFFFF and skips 0, so each of
  // 1..0xFFFF is tried at most once; a start at 0xFFFF goes on to 1.
  uint32_t number = tick_count() & 0xFFFF;
  for (uint32_t tried = 0; tried < 0xFFFF; ++tried, number = (number + 1) & 0xFFFF) {
    if (number == 0) number = 1;
    const std::string candidate = name_with(folder, prefix, number);
    auto created = open_file(
        candidate,
        {.access = kAccessWrite, .share = kShareNone, .disposition = Disposition::CreateNew});
    if (created) return candidate;
    // Any failure other than an existing name ends the search with that error.
    if (created.code() != win32::kFileExists) return created.error();
  }
  return make_error(win32::kFileExists, fmt::format("every temporary name in {} is taken", folder));
}

Result<std::string> make_unique_name(std::string_view path) {
  if (utf16_length(path) >= kMaxPath) {
    return make_error(win32::kFilenameExcedRange, fmt::format("{} is too long", path));
  }
  if (auto first = files_detail::locate(path); !first) return first.error();
  const auto taken = [](const std::string& candidate) {
    auto item = files_detail::locate(candidate);
    return !item || item->exists;
  };
  std::string candidate(path);
  const std::string folder = path::parent(path);
  const std::string stem = path::stem(path);
  const std::string extension = path::extension(path);
  for (int number = 2; taken(candidate); ++number) {
    candidate = path::join(folder, fmt::format("{} ({}){}", stem, number, extension));
    if (utf16_length(candidate) >= kMaxPath) {
      return make_error(win32::kFilenameExcedRange, fmt::format("no unique name for {}", path));
    }
  }
  return candidate;
}

}  // namespace platform::temp_names
