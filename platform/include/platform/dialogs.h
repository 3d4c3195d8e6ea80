// Message boxes, the folder picker and debug output. A provider answers: in a window run real
// windows (the window kit installs its own provider); in a silent run and in tests the answer
// comes from the file named by PLATFORM_DIALOG_ANSWERS or the default button of the box. Every box
// answered without a window is appended to <root>/dialogs.log. Nothing ever blocks a silent run.
//
// The answers file (UTF-8, read again for every box) holds one rule a line:
//     <pattern> = <answer>
// Blank lines are ignored, and so are comment lines: '#' followed by anything but a digit.
// The line is split at its last '=', so a pattern may hold '=' and an answer may not.
// A box takes the answer of the first rule whose pattern matches it and whose answer fits it:
//     *        every box
//     #N       the N-th box shown on this machine: its number in dialogs.log, counting from 1
//              (message boxes and folder pickers of every process share the count)
//     <text>   a box whose caption or text (the picker: title or initial folder) contains <text>;
//              ASCII letters match without case
// A message box answer is a button word (ok, cancel, abort, retry, ignore, yes, no, tryagain,
// continue, also written IDOK, IDRETRY, ...) that the box has, or a number returned as it is
// (0: the box could not be shown). A picker answer is an absolute Windows path or "cancel".
// A rule whose answer does not fit the box is passed over. With no rule that fits, a message box
// gets its default button and the picker is cancelled. Example:
//     # retry the first box on this machine, ignore every later "cannot delete" box
//     #1 = retry
//     无法删除 = ignore
//     install folder = D:\Apps\Corvanta
//     * = ok
//
// dialogs.log holds one record a box, appended whole under a file lock (two processes may show
// boxes at once), for example:
//     box 2 | 2024-03-01 08:00:00 | pid 4242 | message box
//       caption: 提示
//       text: line one
//             line two
//       flags: 0x00000022 MB_ABORTRETRYIGNORE MB_ICONQUESTION
//       answer: 4 IDRETRY (answers file line 3)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/debug_output.h"

namespace platform::dialogs {

// MessageBox flags and answers, with the Win32 values.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbRetryCancel = 0x5;
inline constexpr uint32_t kMbCancelTryContinue = 0x6;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbDefButton2 = 0x100;
inline constexpr uint32_t kMbDefButton3 = 0x200;
inline constexpr uint32_t kMbDefButton4 = 0x300;
inline constexpr uint32_t kMbSetForeground = 0x10000;
inline constexpr uint32_t kMbTopMost = 0x40000;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdTryAgain = 10;
inline constexpr int kIdContinue = 11;

class Provider {
 public:
  virtual ~Provider() = default;
  virtual int message_box(std::string_view text, std::string_view caption, uint32_t flags) = 0;
  // The folder the user picked, or nullopt when cancelled.
  virtual std::optional<std::string> pick_folder(std::string_view title,
                                                 std::string_view initial_folder) = 0;
};

// Installs a provider for the process (nullptr restores the windowless one).
void set_provider(std::shared_ptr<Provider> provider);
// The windowless provider (the answers file, dialogs.log), whatever provider is installed: a
// window provider asks it for the answer of a box that the answers file answers.
Provider& windowless_provider();

// MessageBoxW. Text and caption are UTF-8.
int message_box(std::string_view text, std::string_view caption, uint32_t flags);
std::optional<std::string> pick_folder(std::string_view title, std::string_view initial_folder);

// The answer a windowless box gets when no answer file line matches: its default button
// (MB_DEFBUTTONn picks the n-th button; one past the last picks the first, as Windows does).
int default_answer(uint32_t flags);

inline constexpr const char* kAnswersVariable = "PLATFORM_DIALOG_ANSWERS";

}  // namespace platform::dialogs
