// The states of a download task, as the worker keeps them and the logs print them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lumivane_lib::download {

enum class DownloadTaskState : uint8_t {
  Pending = 0,
  Downloading = 1,
  Pausing = 2,
  Paused = 3,
  Canceling = 4,
  Canceled = 5,
  Verifying = 6,
  Completed = 7,
  Failed = 8,
};

inline constexpr std::array<std::string_view, 9> kTaskStateNames = {
    "Pending",  "Downloading", "Pausing",   "Paused", "Canceling",
    "Canceled", "Verifying",   "Completed", "Failed"};
static_assert(kTaskStateNames.size() == static_cast<size_t>(DownloadTaskState::Failed) + 1);

constexpr std::string_view state_name(DownloadTaskState state) {
  return kTaskStateNames[static_cast<size_t>(state)];
}

// Canceled, Completed and Failed: nothing moves a task out of them.
constexpr bool is_terminal(DownloadTaskState state) {
  return state == DownloadTaskState::Canceled || state == DownloadTaskState::Completed ||
         state == DownloadTaskState::Failed;
}

// States in which the worker still works on the task: Pending, Downloading, Pausing, Canceling
// and Verifying.
constexpr bool is_active(DownloadTaskState state) {
  return state == DownloadTaskState::Pending || state == DownloadTaskState::Downloading ||
         state == DownloadTaskState::Pausing || state == DownloadTaskState::Canceling ||
         state == DownloadTaskState::Verifying;
}

}  // namespace lumivane_lib::download
