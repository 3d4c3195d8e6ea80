// Script operations that delete folder trees: Lua_DelFileRecursive and Lua_DelFileRecursiveEx,
// over the recursive deleters DeleteDirectories and DeleteDirectoriesEx.
//
// A tree is walked entry by entry and every failure is passed over, so that as much as possible
// goes; the Ex form reports each file that stays. Symbolic links are deleted as links and never
// followed, so a delete cannot reach outside the tree it was given.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lua_callback.h"
#include "operation_arguments.h"
#include "ops_files_common.h"
#include "platform/current_directory.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/find_files.h"
#include "platform/paths.h"

namespace kntsetup::script {
namespace {

namespace find_files = platform::find_files;
namespace file_ops = platform::file_ops;

// Called with the full path and the error of each file that cannot be deleted; may be empty.
using DeleteError = std::function<int(const std::string& path, uint32_t error)>;

// Makes sure the process does not stand in `folder` (compared exactly, as the text is), which
// would keep the folder from being removed: the current folder moves to its parent.
void LeaveDirectoryIfCurrent(const std::string& folder) {
  auto current = platform::current_directory();
  if (current && *current == folder) {
    (void)platform::set_current_directory(platform::path::parent(folder));
  }
}

// The entry the path itself names, when it is there; for a folder the entry says whether it is a
// link, which the attributes of the path (its target's) do not.
std::optional<find_files::Entry> entry_of(const std::string& path) {
  if (find_files::has_wildcards(platform::path::file_name(path))) return std::nullopt;
  auto found = find_files::find(platform::path::strip_trailing_separator(path));
  if (!found || found->size() != 1) return std::nullopt;
  return found->front();
}

// A real folder, not a link to one.
bool is_real_folder(const std::string& path) {
  if (!path_is_directory(path)) return false;
  const std::optional<find_files::Entry> entry = entry_of(path);
  return !entry || !entry->is_link();
}

// One file, its read-only attribute cleared first; a failure goes to `on_error`.
void delete_one_file(const find_files::Entry& entry, const DeleteError& on_error) {
  if (entry.attributes & find_files::kAttributeReadOnly) {
    (void)platform::file_writer::set_attributes(entry.path, platform::file_writer::kAttributeNormal);
  }
  const platform::Status deleted = file_ops::delete_file(entry.path);
  if (!deleted && on_error) on_error(entry.path, deleted.code());
}

// Which deleter walks, for its trace line.
struct Walk {
  const char* name;
  const DeleteError& on_error;
};

void delete_tree(const std::string& path, const Walk& walk);

// One entry of a walked folder or pattern.
void delete_entry(const find_files::Entry& entry, const Walk& walk) {
  if (entry.name == "." || entry.name == "..") return;
  if (entry.is_link() && entry.is_directory()) {
    (void)file_ops::remove_directory(entry.path);  // the link goes, never what it points at
  } else if (entry.is_directory()) {
    delete_tree(entry.path, walk);
  } else {
    delete_one_file(entry, walk.on_error);
  }
}

// The walk of both deleters: a folder with everything in it, a single file, or the matches of a
// pattern.
void delete_tree(const std::string& path, const Walk& walk) {
  debug_trace(fmt::format("{} {}", walk.name, path));
  const bool folder = is_real_folder(path);
  auto entries = find_files::find(folder ? platform::path::join(path, "*.*") : path);
  if (entries) {
    for (const find_files::Entry& entry : *entries) delete_entry(entry, walk);
  }
  if (folder) {
    LeaveDirectoryIfCurrent(path);
    (void)file_ops::remove_directory(path);  // stays while something in it could not go
  }
}

void DeleteDirectories(const std::string& path) {
  const DeleteError none;
  delete_tree(path, {.name = "KNTScriptEngine::DeleteDirectories", .on_error = none});
}

// The same, telling `on_error` (when it is set) about every file that stays.
void DeleteDirectoriesEx(const std::string& path, const DeleteError& on_error) {
  delete_tree(path, {.name = "KNTScriptEngine::DeleteDirectoriesEx", .on_error = on_error});
}

// A single file given to a recursive delete; a failure goes to `on_error` when there is one.
void delete_single_file(const std::string& path, const DeleteError& on_error) {
  debug_trace("Path is file!");
  const platform::Status deleted = file_ops::delete_file(path);
  if (!deleted && on_error) on_error(path, deleted.code());
}

}  // namespace

// Lua_DelFileRecursive(path): a folder with everything in it, or one file. True for a missing
// path, otherwise no value. Further arguments are ignored.
int Lua_DelFileRecursive(lua_State* L) {
  debug_trace("Lua_DelFileRecursive");
  const std::string path = expanded_argument(L, 1);
  if (!path_exists(path)) return push_boolean(L, true);
  if (path_is_directory(path)) {
    debug_trace("PathIsDirectoryW");
    DeleteDirectories(path);
  } else {
    delete_single_file(path, nullptr);
  }
  return 0;
}

// Lua_DelFileRecursiveEx(path, onError): the same, calling onError(path, code) for every file
// that cannot be deleted. The callback is the function on the top of the stack, if it is one.
int Lua_DelFileRecursiveEx(lua_State* L) {
  debug_trace("Lua_DelFileRecursiveEx");
  std::optional<LuaCallbackHolder> holder;
  if (lua_gettop(L) > 0 && lua_isfunction(L, -1)) holder.emplace(LuaCallbackHolder::TakeTop(L));
  const DeleteError on_error = holder ? MakeErrorAdapter(*holder) : DeleteError();
  const std::string path = expanded_argument(L, 1);
  if (!path_exists(path)) return push_boolean(L, true);
  if (path_is_directory(path)) {
    debug_trace("PathIsDirectoryW");
    DeleteDirectoriesEx(path, on_error);
  } else {
    delete_single_file(path, on_error);
  }
  return 0;
}

}  // namespace kntsetup::script
