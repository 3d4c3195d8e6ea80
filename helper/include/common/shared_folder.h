// Folders that several runs on one machine share. A shared folder (a staging parent) that a run
// removes once it finds it empty may go between another run's making it and that run's creating
// something inside: the maker then makes it again, a bounded number of times, and the removal of
// an empty shared folder stays as it is. And a tree or a file that two runs remove at once is gone
// for both.
#pragma once

#include <functional>
#include <string_view>

#include "platform/result.h"

namespace lumivane_lib::common {

// How often the folder is made again, or a removal tried again, before the failure is the answer.
inline constexpr int kSharedFolderAttempts = 5;

// Whether an error says that the thing, or a folder above it, is not there (2 or 3).
bool is_gone(const platform::Error& error);

// Makes `folder` with its parents, then runs `fill`, which creates something inside it. When
// making the folder fails because a folder of its chain went away meanwhile, or `fill` fails and
// the folder is gone, the folder is made again and `fill` repeated. The answer is the first other
// failure of making the folder, or the last answer.
platform::Status fill_shared_folder(std::string_view folder,
                                    const std::function<platform::Status()>& fill);

// Removes a folder tree that another run may be removing at the same time (a leftover both
// found, an obsolete folder both remove): an entry that vanishes under this removal is no
// failure, and the removal is tried again. Success once nothing stands under the path.
platform::Status remove_shared_tree(std::string_view path);

}  // namespace lumivane_lib::common
