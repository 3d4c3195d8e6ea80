// ShellExecuteW and ShellExecuteExW on the machine. A program is started (process.h); a URL, a
// document or a folder is recorded in the machine instead of being opened, since nothing may be
// launched on the host; a shortcut opens what it points at. The pin verbs ("startpin",
// "startunpin", "taskbarpin", "taskbarunpin") are recorded. "runas" starts the program as an
// elevated process of the machine (PLATFORM_ELEVATED_PROCESS, machine.h); a caller that is not
// elevated first gets the consent box of User Account Control from the dialog provider (caption
// "User Account Control", Yes/No; an answers file line "User Account Control = no" declines it).
// Every request is recorded with its outcome (`platformctl shell`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace platform::shell {

inline constexpr uint32_t kNoAssociation = 1155;  // ERROR_NO_ASSOCIATION: the verb does not apply

// PathIsURLW: a scheme of two or more letters, digits, '+', '-' or '.', starting with a letter,
// then ':' ("https://...", "mailto:x"; not "C:\x").
bool path_is_url(std::string_view text);

struct ExecuteRequest {
  std::string verb{};        // "" (the default verb), "open", "runas", a pin verb, ...
  std::string file{};        // a program, a document, a folder, a .lnk or .url file, or a URL
  std::string parameters{};  // the program's command line after its own name
  std::string directory{};   // the working folder; empty: the caller's current folder
  int show_command = 1;    // SW_*; recorded
  // SEE_MASK_NOCLOSEPROCESS: hand back the started program so that the caller can wait.
  bool keep_process = false;
};

struct ExecuteResult {
  std::string outcome{};                    // what happened, as recorded
  std::optional<process::Child> process{};  // the started program, when keep_process asked for it
};

// Errors: 2 or 3 when the file does not exist, 1155 for a verb the file does not have, the
// errors of process::start, and 1223 (ERROR_CANCELLED) when the consent box was declined.
Result<ExecuteResult> execute(const ExecuteRequest& request);

struct RecordedRequest {
  int64_t id = 0;
  std::string time{};  // local time of the machine clock
  uint32_t pid = 0;  // the requesting process
  std::string verb{};
  std::string file{};
  std::string parameters{};
  std::string directory{};
  int show_command = 1;
  std::string outcome{};  // "started pid 4242", "url recorded", "pinned to the taskbar", ...
  uint32_t error = 0;   // the Win32 error of a failed request
};

// Every request, oldest first.
Result<std::vector<RecordedRequest>> recorded_requests();

}  // namespace platform::shell
