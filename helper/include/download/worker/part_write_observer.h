// A test's view of the worker's part-file writes: which file, where and how many bytes, one
// call per write. Product code never sets an observer; without one a write costs one check.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace lumivane_lib::download::worker::part_writes {

using Observer = std::function<void(std::string_view part_path, uint64_t offset, uint64_t length)>;

// Installs the observer for the whole process (an empty function removes it).
void set_observer(Observer observer);

// The worker's side: tells the observer, when there is one, about a write it is making.
void notify(std::string_view part_path, uint64_t offset, uint64_t length);

}  // namespace lumivane_lib::download::worker::part_writes
