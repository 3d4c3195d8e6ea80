// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT: deletes and moves that wait for the next start of
// Windows, recorded where Windows keeps them, in the REG_MULTI_SZ value PendingFileRenameOperations
// of HKLM\SYSTEM\CurrentControlSet\Control\Session Manager. Each operation is a pair of items:
// "\??\<source>" and "" for a delete, or "\??\<destination>" for a move ("!\??\<destination>"
// when an existing file may be replaced). Recording writes HKLM, so it needs an elevated machine
// (5 otherwise). `platformctl reboot` carries the operations out. Recording and carrying out are
// one at a time across the processes of the machine, so operations recorded at once are all kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::pending_renames {

inline constexpr const char* kSessionManagerKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char* kValueName = "PendingFileRenameOperations";

struct Operation {
  std::string source{};       // a Windows path
  std::string destination{};  // empty: delete the source
  bool replace_existing = false;
};

// MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT). The path must be absolute (123); it is
// recorded whether or not it exists now, as Windows does.
Status delete_at_reboot(std::string_view path);
// delete_at_reboot, unless the last waiting operation that reaches the path (by the machine's
// name rule) is already its delete: true when it recorded one. A move from or onto the path, or
// a folder holding it, after an earlier delete counts, so the delete still comes last. The look
// and the record are one step for the processes of the machine, so two at once record one delete
// between them.
Result<bool> delete_at_reboot_once(std::string_view path);
// MoveFileExW(from, to, MOVEFILE_DELAY_UNTIL_REBOOT [| MOVEFILE_REPLACE_EXISTING]).
Status move_at_reboot(std::string_view from, std::string_view to, bool replace_existing);

// The recorded operations, oldest first (none when the value does not exist).
Result<std::vector<Operation>> pending();

struct Outcome {
  Operation operation{};
  Status result{};
};
// What Windows does at start-up: each operation in order (a delete removes a file, or a folder
// only when it is empty; a move renames, replacing only when the operation says so), then the
// value is removed. An operation that fails is reported and dropped, as Windows drops it.
Result<std::vector<Outcome>> carry_out();

}  // namespace platform::pending_renames
