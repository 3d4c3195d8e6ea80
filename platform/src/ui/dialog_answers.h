// The answers file of windowless dialogs (its format is documented in platform/dialogs.h) and
// the buttons of a message box.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::dialogs::detail {

struct AnswerRule {
  int line = 0;         // 1-based line in the answers file
  std::string pattern;  // "*", "#N" or a text
  std::string answer;
};

// What a rule's pattern is matched against: the box's number on the machine (0 when unknown)
// and its texts (caption and text of a message box, title and initial folder of the picker).
struct BoxView {
  uint64_t number = 0;
  std::string_view first;
  std::string_view second;
};

std::vector<AnswerRule> parse_answers(std::string_view text);
// Reads and parses the file; an unreadable file is an Error.
Result<std::vector<AnswerRule>> read_answers(const std::filesystem::path& file);

// The first rule whose pattern matches `box` and whose answer `fits` accepts, or nullptr.
const AnswerRule* first_match(const std::vector<AnswerRule>& rules, const BoxView& box,
                              const std::function<bool(std::string_view answer)>& fits);

// The answers of a box's buttons, left to right (IDOK, IDCANCEL, ...).
std::vector<int> buttons(uint32_t flags);
// An answer word ("retry", "IDRETRY") that names one of the box's buttons, or a number (taken as
// it is); nullopt otherwise.
std::optional<int> box_answer(std::string_view answer, uint32_t flags);
// "IDRETRY" for 4; "" for a number that names no button.
std::string_view answer_name(int answer);
// "MB_ABORTRETRYIGNORE MB_ICONQUESTION" for 0x22.
std::string flag_names(uint32_t flags);

}  // namespace platform::dialogs::detail
