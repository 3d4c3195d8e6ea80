/*
 * Checks the parts of a download request and derives the paths its task uses. validate_request
 * runs the URL, SHA-256, file-name and save-folder checks in that order and returns the first
 * failure. Only after all four pass does it join the final path, the cache folder, and the part
 * and sidecar files named by a SHA-256 of the normalized final path, then refuse any of them
 * longer than kMaxPathUnits UTF-16 units. normalize_path, with prefix_length, gives one key to
 * paths that differ only in separators, '.' steps or collapsible '..' steps.
 */
#include "download/manager/manager_request.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "download/manager/messages.h"
#include "platform/clock.h"
#include "platform/name_rules.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace lumivane_lib::download::manager {

namespace {

// Unicode's White_Space property: the ASCII spaces and controls, NEL, no-break space, the
// typographic spaces, the line and paragraph separators and the ideographic space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Removes surrounding white space; an ill-formed sequence counts as text and stops the trim.
std::string_view trim(std::string_view text) {
  // begin starts past the end and end at zero, so text with no non-white code point leaves begin
  // >= end and yields an empty view; for "  ab " the loop ends with begin 2 and end 4.
  size_t begin = text.size();
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    // The loop relies on decode_next moving pos forward even when it yields no code point.
    const auto code_point = platform::text::decode_next(text, pos);
    if (code_point && is_white_space(*code_point)) continue;
    begin = std::min(begin, start);
    end = pos;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

DownloadError invalid_url() {
  return DownloadError::make(ErrorCode::InvalidUrl, std::string(messages::kInvalidUrl));
}

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

bool has_forbidden_code_point(std::string_view name) {
  size_t pos = 0;
  while (pos < name.size()) {
    auto code_point = platform::text::decode_next(name, pos);
    if (!code_point) return true;  // not UTF-8: no Windows name can hold it
    if (*code_point < 0x20 || (*code_point >= 0x7F && *code_point <= 0x9F)) return true;
    // The cast keeps only the low byte, so the < 0x80 test is what stops U+013C, whose low byte is
    // '<', from counting as reserved.
    if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(*code_point)) !=
            std::string_view::npos &&
        *code_point < 0x80) {
      return true;
    }
  }
  return false;
}

// Name and path limits are counted in UTF-16 units: U+1F600 counts 2, and 'é' counts 1 though it
// takes 2 UTF-8 bytes.
size_t utf16_units(std::string_view text) { return platform::text::utf8_to_utf16(text).size(); }

DownloadError path_too_long() {
  return DownloadError::make(ErrorCode::InvalidFileName, std::string(messages::kPathTooLong));
}

// Splits off the drive ("C:") or UNC ("\\server\share") or device ("\\?\...") prefix.
size_t prefix_length(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  // Device form: the prefix runs through the first component after the marker, so \\?\C:\a gives
  // 6, the length of \\?\C:.
  if (path.size() >= 4 && separator(path[0]) && separator(path[1]) &&
      (path[2] == '?' || path[2] == '.') && separator(path[3])) {
    size_t end = 4;
    while (end < path.size() && !separator(path[end])) ++end;
    return end;
  }
  // UNC form: the prefix takes the server, its separator and the share, so \\srv\sh\f gives 8, the
  // length of \\srv\sh.
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    size_t end = 2;
    for (int part = 0; part < 2; ++part) {
      while (end < path.size() && !separator(path[end])) ++end;
      if (part == 0 && end < path.size()) ++end;
    }
    return end;
  }
  return 0;
}

}  // namespace

DownloadResult<std::string> validate_url(std::string_view url) {
  const std::string trimmed(trim(url));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // c_str() would end the string at an embedded NUL, so without this check libcurl would judge
  // only the text before it.
  if (!parsed || trimmed.find('\0') != std::string::npos ||
      curl_url_set(parsed.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return fail(invalid_url());
  }
  const std::string scheme = platform::path::ascii_lower(url_part(parsed.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") {
    return fail(DownloadError::make(ErrorCode::UnsupportedScheme,
                                    std::string(messages::kUnsupportedScheme)));
  }
  if (url_part(parsed.get(), CURLUPART_HOST).empty()) return fail(invalid_url());
  return trimmed;
}

DownloadResult<void> validate_sha256(std::string_view expected_sha256) {
  const bool hex =
      expected_sha256.size() == 64 &&
      std::all_of(expected_sha256.begin(), expected_sha256.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      });
  if (hex) return {};
  return fail(DownloadError::make(ErrorCode::InvalidSha256, std::string(messages::kInvalidSha256)));
}

bool is_valid_file_name(std::string_view name) {
  // The machine's rule for every name, and beyond it: no C1 control and nothing but UTF-8.
  if (!platform::path::windows_can_hold_name(name) || has_forbidden_code_point(name)) return false;
  return utf16_units(name) <= kMaxFileNameUnits;
}

// Rebuilds the path with backslashes only, dropping empty and '.' parts; '..' removes the last
// kept part unless none is kept or that part is '..', and then it stays. C:/a/./b/../c// becomes
// C:\a\c, and a/../../b becomes ..\b.
std::string normalize_path(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  const size_t prefix = prefix_length(path);
  std::string out(path.substr(0, prefix));
  std::string_view rest = path.substr(prefix);
  // rooted records a separator right after the prefix, so C:\a and the drive-relative C:a stay
  // distinct.
  const bool rooted = !rest.empty() && separator(rest.front());
  std::vector<std::string_view> kept;
  size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && separator(rest[pos])) ++pos;
    const size_t start = pos;
    while (pos < rest.size() && !separator(rest[pos])) ++pos;
    const std::string_view part = rest.substr(start, pos - start);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  if (rooted) out += '\\';
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out.append(kept[i]);
  }
  return out;
}

// Lowercase hex of the SHA-256 of the normalized path, so spellings that normalize alike share one
// part file and one sidecar.
std::string cache_key(std::string_view final_path) {
  const std::string normalized = normalize_path(final_path);
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  EVP_Digest(normalized.data(), normalized.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

DownloadResult<ValidatedRequest> validate_request(std::string_view url, std::string_view save_dir,
                                                  std::string_view file_name,
                                                  std::string_view expected_sha256) {
  auto trimmed = validate_url(url);
  if (!trimmed) return fail(trimmed.error());
  if (auto hash = validate_sha256(expected_sha256); !hash) return fail(hash.error());
  // The host keeps at most 255 bytes of a name; a longer one would fail only at the commit after
  // the whole download, and again on every later run.
  if (!is_valid_file_name(file_name) || file_name.size() > kMaxHostFileNameBytes) {
    return fail(
        DownloadError::make(ErrorCode::InvalidFileName, std::string(messages::kInvalidFileName)));
  }
  if (!platform::path::is_absolute(save_dir) && !platform::path::is_unc(save_dir)) {
    return fail(
        DownloadError::make(ErrorCode::InvalidSaveDir, std::string(messages::kSaveDirNotAbsolute)));
  }
  ValidatedRequest request;
  request.url = std::move(trimmed).value();
  TaskPaths& paths = request.paths;
  paths.final_path = platform::path::join(save_dir, file_name);
  paths.cache_dir = platform::path::join(save_dir, ".download-cache");
  request.target_key = normalize_path(paths.final_path);
  const std::string key = cache_key(paths.final_path);
  paths.part_path = platform::path::join(paths.cache_dir, key + ".part");
  paths.metadata_path = platform::path::join(paths.cache_dir, key + ".dat");
  // The cache paths are checked too: with the 64-character key and its suffix they can exceed the
  // limit when the final path does not.
  for (const std::string* path :
       {&paths.final_path, &paths.cache_dir, &paths.part_path, &paths.metadata_path}) {
    if (utf16_units(*path) > kMaxPathUnits) return fail(path_too_long());
  }
  return request;
}

// Gives dl-<milliseconds since 1970>-<sequence>, such as dl-5000-3; a clock before 1970 gives 0,
// and distinct sequence values keep ids made in one millisecond apart.
std::string make_task_id(uint64_t sequence) {
  const auto since_epoch = platform::clock().now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return fmt::format("dl-{}-{}", millis > 0 ? millis : 0, sequence);
}

// Zero while the total is unknown or zero; downloaded is clamped to total, so 50 of 200 gives 25
// and 250 of 200 gives 100.
uint32_t progress_percent(uint64_t downloaded, std::optional<uint64_t> total) {
  if (!total || *total == 0) return 0;
  // 128-bit arithmetic keeps the share exact for any size (a saturated 64-bit product would
  // report a finished file of more than 2^64 / 100 bytes as 1 %).
  const unsigned __int128 done = std::min(downloaded, *total);
  return static_cast<uint32_t>(std::min<unsigned __int128>(done * 100 / *total, 100));
}

}  // namespace lumivane_lib::download::manager
