// Script operations of the shell's file services: shortcuts, special-folder variables, program
// resources written to files, and temporary and unique names.
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "operation_arguments.h"
#include "ops_files_common.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/shell_execute.h"
#include "platform/shell_folders.h"
#include "platform/shortcuts.h"
#include "platform/temp_names.h"
#include "platform/temp_path.h"

namespace kntsetup::script {
namespace {

// Saves the link, or says why not; true when saved.
bool save_shortcut(const std::string& link_path, const platform::Status& saved) {
  if (!saved) {
    KNT_OPERATION_FAILURE(fmt::format("Save {} failed!\r\n", link_path), saved.code());
    return false;
  }
  debug_trace(fmt::format("Save Shortcut {} \r\n", link_path));
  return true;
}

// The shell link of Lua_CreateShortcut: the expanded target, its folder as the working folder,
// and the arguments and description only when the call had four arguments or more.
platform::shortcuts::ShellLink shell_link(lua_State* L, int argument_count) {
  platform::shortcuts::ShellLink link;
  if (argument_count >= 4) {
    if (!lua_isnil(L, 3)) link.arguments = text_argument(L, 3);
    if (!lua_isnil(L, 4)) link.description = text_argument(L, 4);
  }
  link.target = expanded_argument(L, 1);
  link.working_directory = platform::path::parent(link.target);
  return link;
}

// The resource bytes to write: a "_7Z" payload is stored with its first two bytes exchanged and
// is written with them back in order. The exchange is made in a copy, so the program's own image
// stays as it is and a later extraction of the same resource reads it the same way.
std::string resource_bytes(const std::string& type, std::span<const uint8_t> stored) {
  std::string bytes(reinterpret_cast<const char*>(stored.data()), stored.size());
  if (type == "_7Z" && bytes.size() >= 2) std::swap(bytes[0], bytes[1]);
  return bytes;
}

}  // namespace

// Lua_CreateShortcut(target, linkPath, arguments, description): a shell link, or an Internet
// shortcut when the target is a URL (arguments and description are then ignored). The link's
// folder is made when missing; an existing file at the link path is replaced.
int Lua_CreateShortcut(lua_State* L) {
  const int argument_count = lua_gettop(L);
  const std::string target = text_argument(L, 1);
  const std::string link_path = expanded_argument(L, 2);
  const std::string folder = platform::path::parent(link_path);
  if (!path_exists(folder)) (void)CreateDirectoryTree(folder);
  if (platform::shell::path_is_url(target)) {
    return push_boolean(L, save_shortcut(link_path, platform::shortcuts::save_internet_shortcut(
                                                       link_path, {.url = target})));
  }
  const platform::shortcuts::ShellLink link = shell_link(L, argument_count);
  return push_boolean(L, save_shortcut(link_path, platform::shortcuts::save_link(link_path, link)));
}

// Lua_RegVarByCSIDL(variableName, csidl): sets the variable to the special folder's path, so that
// "%<name>%" expands to it.
int Lua_RegVarByCSIDL(lua_State* L) {
  const std::string name = text_argument(L, 1);
  const auto csidl = static_cast<int>(integer_argument(L, 2));
  auto folder = platform::shell::special_folder(csidl, false);
  if (!folder) {
    KNT_OPERATION_FAILURE(fmt::format("SHGetSpecialFolderPathW csidl={} failed!\r\n", csidl),
                          folder.code());
    return push_boolean(L, false);
  }
  // SetEnvironmentVariableW refuses an empty name and a name holding '='.
  if (name.empty() || name.find('=') != std::string::npos) {
    debug_trace("SetEnvironmentVariableW failed!");
    return push_boolean(L, false);
  }
  platform::env::set(name, *folder);
  return push_boolean(L, true);
}

// Lua_ExtractResource(type, nameOrId, destinationPath): writes one resource of the program to a
// file (its folder must exist); a number or numeric text is a resource id.
int Lua_ExtractResource(lua_State* L) {
  const std::string destination = expanded_argument(L, 3);
  const std::string type = text_argument(L, 1);
  const std::string name =
      numeric_argument(L, 2)
          ? platform::resources::numeric_name(static_cast<uint32_t>(integer_argument(L, 2)))
          : text_argument(L, 2);
  auto stored = platform::resources::find(type, name);
  if (!stored) {
    debug_trace(fmt::format("Fun:{} ,LoadResource failed!\r\n", "Lua_ExtractResource"));
    return push_boolean(L, false);
  }
  auto file =
      platform::open_file(destination, {.access = platform::kAccessWrite,
                                        .share = platform::kShareNone,
                                        .disposition = platform::Disposition::CreateAlways});
  if (!file) {
    KNT_OPERATION_FAILURE(
        fmt::format("Fun:{} ,CreateFileW {} failed!\r\n", "Lua_ExtractResource", destination),
        file.code());
    return push_boolean(L, false);
  }
  const std::string bytes = resource_bytes(type, *stored);
  const platform::Status written = file->write_all(std::as_bytes(std::span(bytes)));
  if (!written) {
    KNT_OPERATION_FAILURE(
        fmt::format("Fun:{} ,WriteFile {} failed!\r\n", "Lua_ExtractResource", destination),
        written.code());
  }
  return push_boolean(L, written.ok());
}

// Lua_GetTempFileName(folder, prefix): creates an empty file with a new name in the folder and
// gives its path, or nil.
int Lua_GetTempFileName(lua_State* L) {
  const std::string folder = expanded_argument(L, 1);
  auto name = platform::temp_names::get_temp_file_name(folder, text_argument(L, 2), 0);
  if (!name) {
    lua_pushnil(L);
    return 1;
  }
  push_text(L, *name);
  return 1;
}

// Lua_GetTempPath(): the current user's local application-data folder, without a trailing
// backslash (the scripts add their names with one). The temporary folder is only its fallback.
int Lua_GetTempPath(lua_State* L) {
  const std::string temp = platform::temp_path();
  auto local_app_data = platform::shell::special_folder(platform::shell::kCsidlLocalAppData, false);
  if (!local_app_data) {
    debug_trace("Get Local AppData Failed!");
    push_text(L, temp);
    return 1;
  }
  push_text(L, *local_app_data);
  return 1;
}

// Lua_PathYetAnotherMakeUniqueName(path): a free name in the same folder ("name (2).ext", ...),
// or the empty text. Nothing is created.
int Lua_PathYetAnotherMakeUniqueName(lua_State* L) {
  auto unique = platform::temp_names::make_unique_name(text_argument(L, 1));
  push_text(L, unique ? *unique : std::string());
  return 1;
}

}  // namespace kntsetup::script
