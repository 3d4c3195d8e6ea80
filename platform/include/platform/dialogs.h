// Message boxes, the folder picker and debug output. A provider answers: in a window run real
// windows (the window kit installs its own provider); in a silent run and in tests the answer
// comes from the file named by PLATFORM_DIALOG_ANSWERS or the default button of the box. Every box
// answered without a window is appended to <root>/dialogs.log. Nothing ever blocks a silent run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// MessageBoxW. Text and caption are UTF-8.
int message_box(std::string_view text, std::string_view caption, uint32_t flags);
std::optional<std::string> pick_folder(std::string_view title, std::string_view initial_folder);

// The answer a windowless box gets when no answer file line matches: its default button.
int default_answer(uint32_t flags);

// OutputDebugString: one line appended to <root>/debug.log (with the process id).
void debug_output(std::string_view text);

}  // namespace platform::dialogs
