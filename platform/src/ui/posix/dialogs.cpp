/*
 * Shows message boxes and folder pickers without a window. Each answer comes from the rules of the
 * answers file named by the environment, or else from the box's default, and a record of each box
 * is appended to the machine's dialogs.log. The public calls go to the provider installed by
 * set_provider, or to a windowless provider that lives for the whole process when none is
 * installed. For each box, windowless_box opens the locked log, numbers the box from the records
 * already there, reads the rules, lets the caller choose and describe the answer, and appends the
 * record before the lock goes away.
 */
#include "platform/dialogs.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "machine/posix/machine_log.h"
#include "ui/dialog_answers.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::dialogs {
namespace {

namespace fs = std::filesystem;
using detail::AnswerRule;
using detail::BoxView;
using machine_log::LockedLog;
using machine_log::local_time;
using machine_log::machine_file;
using machine_log::split_lines;

// Each record's first line starts with this text, and a box's number is the count of log lines
// that start with it plus one. Field lines start with spaces, so they are never counted.
constexpr std::string_view kRecordStart = "box ";

// "  name: value", further lines of the value indented under its first.
void append_field(std::string& record, std::string_view name, std::string_view value) {
  // Continuation lines line up under the value. Two spaces, the name, the colon and one space make
  // name.size() + 4 columns, so for "text" the indent is 8 spaces.
  const std::string indent(name.size() + 4, ' ');
  record += fmt::format("  {}:", name);
  bool first = true;
  for (std::string_view line : split_lines(value)) {
    record += first ? " " : "\n" + indent;
    record += line;
    first = false;
  }
  record += '\n';
}

// Reads the answers file named by PLATFORM_DIALOG_ANSWERS; `note` tells the log why none is used.
std::vector<AnswerRule> answer_rules(std::string& note) {
  // An unset or empty variable means no rules and no note, so the box takes its default.
  const auto file = env::get(kAnswersVariable);
  if (!file || file->empty()) return {};
  auto rules = detail::read_answers(*file);
  // An unreadable answers file is not fatal. The box falls back to its default, and the note
  // carries the error message into the record as " (message)".
  if (!rules) {
    note = fmt::format(" ({})", rules.error().message);
    return {};
  }
  return std::move(*rules);
}

// Shows one box without a window: decides its answer under the log's lock, so "#N" rules count
// the boxes of every process, and appends its record. `decide` gets the box number (0 when the
// machine has no log), the rules and why there are none, and adds the box's fields to the record.
template <class Decide>
void windowless_box(std::string_view kind, Decide&& decide) {
  // Without a machine file, or when the log cannot be opened, the box still gets an answer. It has
  // number 0 and leaves no record.
  std::optional<LockedLog> log;
  if (auto file = machine_file("dialogs.log")) {
    if (auto opened = LockedLog::open(*file)) log.emplace(std::move(*opened));
  }
  // With three records already in the log this box is number 4. Counting under the log's lock
  // keeps two processes from taking the same number.
  const uint64_t number = log ? log->count_lines_starting_with(kRecordStart) + 1 : 0;
  std::string note;
  const std::vector<AnswerRule> rules = answer_rules(note);
  // The record's first line holds the prefix, the number, the local time, this process id and the
  // kind of box, separated by " | ".
  std::string record = fmt::format("{}{} | {} | pid {} | {}\n", kRecordStart, number,
                                   local_time("{:%Y-%m-%d %H:%M:%S}"), ::getpid(), kind);
  decide(number, rules, note, record);
  // A failed append is ignored, and the answer is returned all the same.
  if (log) (void)log->append(record);
}

// Builds the closing part of the answer field. It gives the rule's line in the answers file when a
// rule decided; otherwise it gives the fallback followed by the note, such as "(default button)",
// or "(default button (message))" when the file was unreadable.
std::string rule_source(const AnswerRule* rule, const std::string& note, const char* fallback) {
  if (rule) return fmt::format("(answers file line {})", rule->line);
  return fmt::format("({}{})", fallback, note);
}

class WindowlessProvider final : public Provider {
 public:
  int message_box(std::string_view text, std::string_view caption, uint32_t flags) override {
    // Starts from the default button, so a box with no matching rule, or with no rules at all,
    // returns it.
    int answer = default_answer(flags);
    windowless_box("message box", [&](uint64_t number, const std::vector<AnswerRule>& rules,
                                      const std::string& note, std::string& record) {
      // The caption is matched as the first text and the message as the second. A rule whose
      // answer names none of this box's buttons is passed over, so a later rule can still match.
      const AnswerRule* rule = detail::first_match(rules, {number, caption, text}, [&](auto a) {
        return detail::box_answer(a, flags).has_value();
      });
      // The dereference holds because first_match only returns a rule whose answer box_answer
      // accepted.
      if (rule) answer = *detail::box_answer(rule->answer, flags);
      append_field(record, "caption", caption);
      append_field(record, "text", text);
      // Flags are written as ten-character hex with a 0x prefix, followed by their names, such as
      // "0x00000022 MB_ABORTRETRYIGNORE MB_ICONQUESTION".
      append_field(record, "flags", fmt::format("{:#010x} {}", flags, detail::flag_names(flags)));
      // A number that names no button gets an empty name, and then no extra space goes before the
      // source.
      const std::string_view name = detail::answer_name(answer);
      append_field(record, "answer",
                   fmt::format("{}{}{} {}", answer, name.empty() ? "" : " ", name,
                               rule_source(rule, note, "default button")));
    });
    return answer;
  }

  std::optional<std::string> pick_folder(std::string_view title,
                                         std::string_view initial_folder) override {
    std::optional<std::string> picked;
    windowless_box("folder picker", [&](uint64_t number, const std::vector<AnswerRule>& rules,
                                        const std::string& note, std::string& record) {
      // Only "cancel" or an absolute path is accepted as an answer. Any other answer lets the
      // search go on to later rules.
      const AnswerRule* rule = detail::first_match(
          rules, {number, title, initial_folder},
          [](std::string_view a) { return a == "cancel" || path::is_absolute(a); });
      // With no rule the picker is cancelled and returns nullopt.
      if (rule && rule->answer != "cancel") picked = rule->answer;
      append_field(record, "title", title);
      append_field(record, "initial folder", initial_folder);
      append_field(
          record, "answer",
          fmt::format("{} {}", picked ? *picked : "cancelled", rule_source(rule, note, "no rule")));
    });
    return picked;
  }
};

// Holds the installed provider and the lock that guards it. An empty pointer means the windowless
// provider is used.
struct ProviderSlot {
  std::mutex mutex;
  std::shared_ptr<Provider> installed;
};

ProviderSlot& provider_slot() {
  static ProviderSlot* slot = new ProviderSlot;  // outlives every thread that shows a box
  return *slot;
}

// Never destroyed: a thread may still ask for a box while the process ends.
const std::shared_ptr<Provider>& windowless() {
  static const auto* provider = new std::shared_ptr<Provider>(std::make_shared<WindowlessProvider>());
  return *provider;
}

// The shared_ptr is copied under the lock, so a provider replaced by set_provider while a box is
// shown stays alive until that box's call returns.
std::shared_ptr<Provider> current_provider() {
  ProviderSlot& slot = provider_slot();
  std::lock_guard lock(slot.mutex);
  return slot.installed ? slot.installed : windowless();
}

}  // namespace

// Passing nullptr goes back to the windowless provider.
void set_provider(std::shared_ptr<Provider> provider) {
  ProviderSlot& slot = provider_slot();
  std::lock_guard lock(slot.mutex);
  slot.installed = std::move(provider);
}

// This always returns the windowless provider, even while another one is installed.
Provider& windowless_provider() { return *windowless(); }

int message_box(std::string_view text, std::string_view caption, uint32_t flags) {
  return current_provider()->message_box(text, caption, flags);
}

std::optional<std::string> pick_folder(std::string_view title, std::string_view initial_folder) {
  return current_provider()->pick_folder(title, initial_folder);
}

int default_answer(uint32_t flags) {
  const std::vector<int> set = detail::buttons(flags);
  // Bits 8 to 11 of the flags pick the default button by its position, and an index past the box's
  // buttons falls back to the first. For flags 0x100 the index is 1, which is the second button
  // when the box has two or more.
  const std::size_t index = (flags & 0xF00) >> 8;
  return index < set.size() ? set[index] : set.front();
}

}  // namespace platform::dialogs
