/*
 * Reads "pattern = answer" rules from a text file and picks the answer for a message box.
 * parse_answers turns lines into rules, pattern_matches and first_match choose a rule for a box,
 * and box_answer turns the answer text into a button id that the box's flags allow. answer_name
 * and flag_names turn ids and flags back into the names used in the table below.
 */
#include "ui/dialog_answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace platform::dialogs::detail {
namespace {

// Maps a button id to the lowercase word accepted in answers and to the name answer_name returns.
struct AnswerWord {
  int id;
  const char* word;
  const char* name;
};

constexpr AnswerWord kAnswerWords[] = {
    {kIdOk, "ok", "IDOK"},
    {kIdCancel, "cancel", "IDCANCEL"},
    {kIdAbort, "abort", "IDABORT"},
    {kIdRetry, "retry", "IDRETRY"},
    {kIdIgnore, "ignore", "IDIGNORE"},
    {kIdYes, "yes", "IDYES"},
    {kIdNo, "no", "IDNO"},
    {kIdTryAgain, "tryagain", "IDTRYAGAIN"},
    {kIdContinue, "continue", "IDCONTINUE"},
};

// A row names the flags when the bits selected by mask equal value exactly.
struct FlagName {
  uint32_t mask;
  uint32_t value;
  const char* name;
};

// MB_OK, MB_ICON* and MB_DEFBUTTON1 are zero or share bits, so each is named by its field.
constexpr FlagName kFlagNames[] = {
    {0xF, kMbOk, "MB_OK"},
    {0xF, kMbOkCancel, "MB_OKCANCEL"},
    {0xF, kMbAbortRetryIgnore, "MB_ABORTRETRYIGNORE"},
    {0xF, kMbYesNoCancel, "MB_YESNOCANCEL"},
    {0xF, kMbYesNo, "MB_YESNO"},
    {0xF, kMbRetryCancel, "MB_RETRYCANCEL"},
    {0xF, kMbCancelTryContinue, "MB_CANCELTRYCONTINUE"},
    {0xF0, kMbIconError, "MB_ICONERROR"},
    {0xF0, kMbIconQuestion, "MB_ICONQUESTION"},
    {0xF0, kMbIconWarning, "MB_ICONWARNING"},
    {0xF0, kMbIconInformation, "MB_ICONINFORMATION"},
    {0xF00, kMbDefButton2, "MB_DEFBUTTON2"},
    {0xF00, kMbDefButton3, "MB_DEFBUTTON3"},
    {0xF00, kMbDefButton4, "MB_DEFBUTTON4"},
    {0x3000, 0x1000, "MB_SYSTEMMODAL"},
    {0x3000, 0x2000, "MB_TASKMODAL"},
    {0x4000, 0x4000, "MB_HELP"},
    {kMbSetForeground, kMbSetForeground, "MB_SETFOREGROUND"},
    {kMbTopMost, kMbTopMost, "MB_TOPMOST"},
};

// Trims only ASCII space, tab, CR and LF. This also removes the CR of CRLF line endings.
std::string_view trim(std::string_view s) {
  const auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
  auto begin = std::find_if(s.begin(), s.end(), not_space);
  auto end = std::find_if(s.rbegin(), s.rend(), not_space).base();
  return begin < end ? std::string_view(&*begin, static_cast<std::size_t>(end - begin))
                     : std::string_view();
}

// The number must fill the whole text. A leading '-' is accepted, but '+', spaces and values
// beyond int64 give nullopt.
std::optional<int64_t> whole_number(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool contains_without_case(std::string_view haystack, std::string_view needle) {
  return path::ascii_lower(haystack).find(path::ascii_lower(needle)) != std::string::npos;
}

bool pattern_matches(std::string_view pattern, const BoxView& box) {
  if (pattern == "*" || pattern.empty()) return true;
  if (pattern.size() > 1 && pattern.front() == '#') {
    // "#3" matches only box number 3. "#0" or "#x" fall through to the substring test below.
    if (auto n = whole_number(pattern.substr(1)); n && *n > 0) {
      return box.number == static_cast<uint64_t>(*n);
    }
  }
  // A case-insensitive substring of either the box's first or second string.
  return contains_without_case(box.first, pattern) || contains_without_case(box.second, pattern);
}

}  // namespace

std::vector<AnswerRule> parse_answers(std::string_view text) {
  std::vector<AnswerRule> rules;
  int line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    // The three-byte prefix is stripped only from the first line.
    if (line_number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    line = trim(line);
    // '#' followed by a digit is a "#n" pattern, not a comment, so "#2 = yes" is a rule.
    const bool comment = line.size() >= 1 && line.front() == '#' &&
                         (line.size() == 1 || line[1] < '0' || line[1] > '9');
    // The last '=' splits the line, so a pattern may contain '='. A line with no '=' is skipped
    // silently.
    const std::size_t equals = line.rfind('=');
    if (line.empty() || comment || equals == std::string_view::npos) continue;
    // line_number counts every line, skipped ones included, so it points at the real line in the
    // file.
    rules.push_back({line_number, std::string(trim(line.substr(0, equals))),
                     std::string(trim(line.substr(equals + 1)))});
  }
  return rules;
}

Result<std::vector<AnswerRule>> read_answers(const std::filesystem::path& file) {
  // Binary mode keeps the bytes unchanged. Any failure to open is reported as kFileNotFound.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return make_error(win32::kFileNotFound,
                      fmt::format("cannot read the dialog answers file {}", file.string()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse_answers(text.str());
}

// Rules are tried in file order, and the caller's `fits` can reject an answer so that the search
// goes on. The pointer is into `rules` and stays valid only while that vector is unchanged.
// nullptr means no rule fits.
const AnswerRule* first_match(const std::vector<AnswerRule>& rules, const BoxView& box,
                              const std::function<bool(std::string_view answer)>& fits) {
  for (const AnswerRule& rule : rules) {
    if (pattern_matches(rule.pattern, box) && fits(rule.answer)) return &rule;
  }
  return nullptr;
}

std::vector<int> buttons(uint32_t flags) {
  // Only the low four bits choose the button set. An unlisted value gets a single OK.
  switch (flags & 0xF) {
    case kMbOkCancel:
      return {kIdOk, kIdCancel};
    case kMbAbortRetryIgnore:
      return {kIdAbort, kIdRetry, kIdIgnore};
    case kMbYesNoCancel:
      return {kIdYes, kIdNo, kIdCancel};
    case kMbYesNo:
      return {kIdYes, kIdNo};
    case kMbRetryCancel:
      return {kIdRetry, kIdCancel};
    case kMbCancelTryContinue:
      return {kIdCancel, kIdTryAgain, kIdContinue};
    default:
      return {kIdOk};
  }
}

std::optional<int> box_answer(std::string_view answer, uint32_t flags) {
  // A numeric answer is returned as given, within int32 range, without checking it against the
  // box's buttons.
  if (auto n = whole_number(answer); n && *n >= INT32_MIN && *n <= INT32_MAX) {
    return static_cast<int>(*n);
  }
  std::string word = path::ascii_lower(answer);
  // "IDYES", "idYes" and "yes" all become "yes". With flags whose button set lacks Yes, "yes"
  // gives nullopt.
  if (word.starts_with("id")) word.erase(0, 2);
  for (const AnswerWord& row : kAnswerWords) {
    if (word != row.word) continue;
    const auto set = buttons(flags);
    if (std::find(set.begin(), set.end(), row.id) != set.end()) return row.id;
  }
  return std::nullopt;
}

// An id not in kAnswerWords gives an empty view.
std::string_view answer_name(int answer) {
  for (const AnswerWord& row : kAnswerWords) {
    if (row.id == answer) return row.name;
  }
  return {};
}

std::string flag_names(uint32_t flags) {
  std::string names;
  for (const FlagName& row : kFlagNames) {
    // Names come out in table order, separated by spaces. Flags 0x3000 match neither modality row,
    // because that field equals neither 0x1000 nor 0x2000.
    if ((flags & row.mask) != row.value) continue;
    if (!names.empty()) names += ' ';
    names += row.name;
  }
  return names;
}

}  // namespace platform::dialogs::detail
