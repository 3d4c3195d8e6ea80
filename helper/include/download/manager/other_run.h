// A download that another live run holds: it writes the same part file, and its writer lock
// refused this run's open with "3010 FILE_IN_USE". This run waits for it as long as it lives
// (its own download limits bound it), then takes the file it committed, checked against the
// expected SHA-256, as a later run takes a package from the cache; when it ended without the
// file, this run downloads it as a first run would.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "download/error/error.h"
#include "download/manager/manager.h"

namespace lumivane_lib::download::manager {

// How often the holder is looked at while it writes.
inline constexpr auto kHolderPoll = std::chrono::milliseconds(500);
// How often a wait that lasts says again on the log what it waits for and since when.
inline constexpr auto kHolderWaitReport = std::chrono::seconds(30);
// Downloads one call starts in all, each after a holder that ended without leaving the file.
inline constexpr int kMaxHolderRounds = 8;

// Returns once nobody holds the part file: its holder committed, failed, stopped or ended. The
// log says when the wait starts, every kHolderWaitReport while it lasts, and when it ends.
void wait_for_holder(std::string_view task_id, std::string_view part_path);

// The final path when the file there has the expected SHA-256, with the stage lines of a finished
// download; nothing otherwise.
std::optional<std::string> take_committed(std::string_view task_id, std::string_view final_path,
                                          std::string_view expected_sha256);

// The failure of a call that met a holder in each of its rounds.
DownloadWaitError held_by_another_run(std::string_view part_path);

}  // namespace lumivane_lib::download::manager
