// What a killed run leaves: the temporary files and folders a writer makes beside its results
// and removes itself when it ends normally. Their names carry a random part, so a leftover never
// takes the name of a later run's file. The next run that works in the same folder removes
// those whose owner no longer runs. A sweep takes only what its own kind of writer makes: an
// entry of the pattern's kind (a regular file, or a real folder) whose name has the writer's
// exact shape; a link is never taken, nor followed, and a user's entry that merely looks alike
// stays. A writer records its owner in one of two ways:
//  - its process id in the name, right after a fixed prefix ("<prefix><pid>-...") or where the
//    pattern's owner_of reads it. The owner runs while a process of this machine (or this
//    process, or one whose machine cannot be told) with that id runs that started no later than
//    the entry was last changed (its status change time: creating the entry, renaming a folder
//    to the name or writing to it sets it; nothing sets it back); a later start means the id was
//    used again. The last write time does not tell: a renamed folder keeps its own.
//  - an advisory lock that it holds on the open file for as long as the file is its own
//    (hold_lock). A file nobody holds, and that was not written in the last seconds (its maker
//    may not have locked it yet), is left over. Such a writer makes files only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::leftovers {

enum class Owner { NamedProcess, FileLock };

// The one kind of entry a writer makes under its temporary names.
enum class Kind { File, Folder };

// What a NamedProcess name holds after the owner's id, each after a '-': a decimal number (a
// time, a count) or the 16 lower-case hex digits of random_part.
enum class Field { Number, Random };

struct Pattern {
  std::string prefix{};  // the name starts with this (NamedProcess: the decimal id follows)
  std::string suffix{};  // and ends with this
  Owner owner = Owner::NamedProcess;
  Kind kind = Kind::File;  // FileLock: always File
  // NamedProcess: the fields after the id, so that a name is exactly
  // "<prefix><id>-<field>...<suffix>" (just "<prefix><id><suffix>" when there are none).
  std::vector<Field> fields{};
  // A further test of the name, when the prefix and suffix alone would also name others' files
  // (FileLock: the whole shape of the writer's names).
  std::function<bool(std::string_view name)> accepts{};
  // NamedProcess: the id of a name that records it elsewhere than right after the prefix, and
  // nothing for a name not of the writer's exact shape, which is then never removed. It takes
  // the place of `fields`.
  std::function<std::optional<uint32_t>(std::string_view name)> owner_of{};
};

// The random part of a temporary name: 64 random bits as 16 lower-case hex digits, so that a
// killed run's leftover never decides the name of a later run's file, not even of a run with the
// same process id (pid 1 in every run's own pid namespace).
std::string random_part();

// The process id that a NamedProcess leftover's name records, followed by '-' or the name's end.
std::optional<uint32_t> named_owner(std::string_view name, std::string_view prefix);

// Whether the process `pid` that last changed an entry at `changed` still runs.
bool owner_runs(uint32_t pid, std::chrono::system_clock::time_point changed);

// The id in a name of the exact shape "<prefix><id>-<field>...<suffix>" that `fields` describe.
std::optional<uint32_t> shaped_owner(std::string_view name, const Pattern& pattern);

// Removes each entry of `folder` (a Windows path) of the pattern's kind and name that no running
// process owns; a folder goes with everything in it (links in it are removed, never followed).
// Returns the Windows paths removed. A folder that does not exist holds nothing; an entry that
// cannot be removed is left for a later run.
std::vector<std::string> sweep(std::string_view folder, const Pattern& pattern);

// Deletes a folder with everything in it, or a file: how a writer drops its own temporary copy.
// Silent (no error box); the first item that cannot go ends it with its error.
Status remove_tree(std::string_view path);

// The writer's side of Owner::FileLock: locks the open host file `fd` for this process. The lock
// lasts while any descriptor of that opening stays open. False when the host refused it.
bool hold_lock(int fd);

}  // namespace platform::leftovers
