// A fault hook of the platform's file layer for tests: Linux has no share modes, so a test that
// needs "the file is in use" (32) or "the disk is full" (112) makes the layer fail on purpose.
// Product code never sets a hook.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform::file_faults {

enum class Operation {
  CreateDirectory,  // create_directory, and each folder create_directories makes
  Create,           // opening a file for writing (the target's path is given)
  Write,            // one write call
  Commit,           // putting the written file in place (close and rename)
  SetAttributes,
  SetTime,
  Move,    // renaming a file or folder (the source's path is given)
  Start,   // starting a program (the program's path is given)
  Delete,  // deleting one file or one emptied folder (its path is given)
  Lock,    // an open that takes the part-file writer lock, between its open and its locks
  List,    // listing a folder by a wildcard pattern (find_files; the folder's path is given)
};

// Returns 0 to let the operation run, or the Win32 error number it fails with. Called with the
// Windows path the caller named.
using Hook = std::function<uint32_t(Operation operation, std::string_view windows_path)>;

// Installs the hook for the whole process (an empty function removes it).
void set_hook(Hook hook);

// The layer's side: the error the hook chose, or 0.
uint32_t check(Operation operation, std::string_view windows_path);

// How many folder listings the file layer and the path mapping have made in this process, so
// that a test can tell a step that lists a folder once from one that lists it for every file.
uint64_t folder_listings();
// The layer's side: one listing of a folder begins.
void count_folder_listing();

}  // namespace platform::file_faults
