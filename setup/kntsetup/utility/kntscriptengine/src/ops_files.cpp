// Script operations: files, folders and shortcuts. This file holds the folder, copy, move,
// rename and delete operations and the domain's table; the recursive deletes are in
// ops_files_tree.cpp, the shortcut, special-folder, resource and temporary-name operations in
// ops_files_shell.cpp. No file-system failure is a script error: the operations give false, nil
// or no value and leave a trace on the debugger output.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "kntscriptengine/script_operations.h"
#include "operation_arguments.h"
#include "ops_files_common.h"
#include "platform/dialogs.h"
#include "platform/file_ops.h"
#include "platform/pending_renames.h"
#include "platform/process.h"

namespace kntsetup::script {
namespace {

namespace file_ops = platform::file_ops;

// The SHFileOperation flags of each operation.
constexpr uint32_t kCopyFlags =
    file_ops::kFofSilent | file_ops::kFofNoConfirmation | file_ops::kFofNoConfirmMkdir;  // 0x214
constexpr uint32_t kMoveFlags = kCopyFlags | file_ops::kFofNoErrorUi;                     // 0x614
constexpr uint32_t kDeleteFlags = file_ops::kFofSilent | file_ops::kFofNoConfirmation;   // 0x014
constexpr uint32_t kDeleteExFlags = kMoveFlags;                                           // 0x614
static_assert(kCopyFlags == 0x214 && kMoveFlags == 0x614 && kDeleteFlags == 0x014);

// SHFileOperation's result: 0, or its error code.
uint32_t shell_operation(file_ops::Function function, const std::string& from,
                         const std::string& to, uint32_t flags) {
  return file_ops::shell_operation({.function = function, .from = from, .to = to, .flags = flags})
      .code();
}

// Lua_CreateDirectory(path): true when the path is there (file or folder) or was made with its
// parents.
int Lua_CreateDirectory(lua_State* L) {
  const std::string path = expanded_argument(L, 1);
  if (path_exists(path)) return push_boolean(L, true);
  (void)CreateDirectoryTree(path);
  if (path_exists(path)) {
    debug_trace(fmt::format("Create Directory {}!\r\n", path));
    return push_boolean(L, true);
  }
  trace_missing("Lua_CreateDirectory", path);
  return push_boolean(L, false);
}

// Copy and move share their steps: the source must be there (a file, a folder or a pattern that
// matches), then one shell operation. `verb` is "Copy" or "Move".
int copy_or_move(lua_State* L, file_ops::Function function, uint32_t flags, const char* operation,
                 const char* verb) {
  const std::string from = expanded_argument(L, 1);
  const std::string to = expanded_argument(L, 2);
  if (!source_exists(from)) {
    trace_missing(operation, from);
    return push_boolean(L, false);
  }
  const uint32_t result = shell_operation(function, from, to, flags);
  if (result == 0) {
    debug_trace(fmt::format("{} {} to {} !", verb, from, to));
    return push_boolean(L, true);
  }
  debug_trace(fmt::format("{} {} to {} failed!", verb, from, to));
  debug_trace(fmt::format("SHFileOperation error code : {:#x}\r\n", result));
  return push_boolean(L, false);
}

// Lua_CopyFile(source, destination): an existing folder as the destination means "into it".
int Lua_CopyFile(lua_State* L) {
  return copy_or_move(L, file_ops::Function::Copy, kCopyFlags, "Lua_CopyFile", "Copy");
}

int Lua_MoveFile(lua_State* L) {
  return copy_or_move(L, file_ops::Function::Move, kMoveFlags, "Lua_MoveFile", "Move");
}

// Lua_RenameFile(oldPath, newPath): MoveFileEx replacing an existing file.
int Lua_RenameFile(lua_State* L) {
  const std::string from = expanded_argument(L, 1);
  const std::string to = expanded_argument(L, 2);
  if (!path_exists(from)) {
    trace_missing("Lua_RenameFile", from);
    return push_boolean(L, false);
  }
  const platform::Status moved = file_ops::move_file(from, to, {.replace_existing = true});
  debug_trace(moved ? fmt::format("MoveFile {} to {} !", from, to)
                    : fmt::format("MoveFile {} to {} failed!", from, to));
  return push_boolean(L, moved.ok());
}

constexpr const char* kDeleteCaption = "提示";
constexpr const char* kDeleteTextBefore = "无法删除";
constexpr const char* kDeleteTextAfter =
    "，可能是被占用，请关闭占用程序后点击重试或者点击忽略在卸载完成之后手动删除！";

// Lua_DeleteFile(path): a missing path is true; a path that cannot be deleted asks the user:
// Abort ends the installer (exit code 0), Retry tries again, Ignore gives true.
int Lua_DeleteFile(lua_State* L) {
  const std::string path = expanded_argument(L, 1);
  while (true) {
    if (!path_exists(path)) return push_boolean(L, true);
    const uint32_t result = shell_operation(file_ops::Function::Delete, path, "", kDeleteFlags);
    if (result == 0) return push_boolean(L, true);
    const std::string text = fmt::format("{}\"{}\"{}", kDeleteTextBefore, path, kDeleteTextAfter);
    const int answer = platform::dialogs::message_box(
        text, kDeleteCaption, platform::dialogs::kMbAbortRetryIgnore | platform::dialogs::kMbIconQuestion);
    if (answer == platform::dialogs::kIdAbort) platform::exit_process(0);
    if (answer == platform::dialogs::kIdRetry) continue;
    debug_trace(fmt::format("Delete {} failed!\r\n", path));
    debug_trace(fmt::format("SHFileOperation error code : {:#x}\r\n", result));
    return push_boolean(L, answer == platform::dialogs::kIdIgnore);
  }
}

// Lua_DeleteFileEx(path): the same delete without any box; a missing path is true.
int Lua_DeleteFileEx(lua_State* L) {
  const std::string path = expanded_argument(L, 1);
  if (!path_exists(path)) return push_boolean(L, true);
  return push_boolean(L, shell_operation(file_ops::Function::Delete, path, "", kDeleteExFlags) == 0);
}

// Lua_DeleteFileAfterReboot(path): records the delete for the next start of Windows (an elevated
// process only); a missing path is true. A folder goes then only when it is empty.
int Lua_DeleteFileAfterReboot(lua_State* L) {
  debug_trace("Lua_DeleteFileAfterReboot");
  const std::string path = expanded_argument(L, 1);
  if (!path_exists(path)) return push_boolean(L, true);
  return push_boolean(L, platform::pending_renames::delete_at_reboot(path).ok());
}

// Lua_PathFileExists(path): the path as given, without expansion.
int Lua_PathFileExists(lua_State* L) { return push_boolean(L, path_exists(text_argument(L, 1))); }

const std::array kOperations = {
    ScriptOperation{"Lua_CreateShortcut", Lua_CreateShortcut},
    ScriptOperation{"Lua_CreateDirectory", Lua_CreateDirectory},
    ScriptOperation{"Lua_CopyFile", Lua_CopyFile},
    ScriptOperation{"Lua_MoveFile", Lua_MoveFile},
    ScriptOperation{"Lua_RenameFile", Lua_RenameFile},
    ScriptOperation{"Lua_DeleteFile", Lua_DeleteFile},
    ScriptOperation{"Lua_DeleteFileEx", Lua_DeleteFileEx},
    ScriptOperation{"Lua_RegVarByCSIDL", Lua_RegVarByCSIDL},
    ScriptOperation{"Lua_ExtractResource", Lua_ExtractResource},
    ScriptOperation{"Lua_DelFileRecursive", Lua_DelFileRecursive},
    ScriptOperation{"Lua_DelFileRecursiveEx", Lua_DelFileRecursiveEx},
    ScriptOperation{"Lua_DeleteFileAfterReboot", Lua_DeleteFileAfterReboot},
    ScriptOperation{"Lua_GetTempFileName", Lua_GetTempFileName},
    ScriptOperation{"Lua_GetTempPath", Lua_GetTempPath},
    ScriptOperation{"Lua_PathFileExists", Lua_PathFileExists},
    ScriptOperation{"Lua_PathYetAnotherMakeUniqueName", Lua_PathYetAnotherMakeUniqueName},
};

}  // namespace

std::span<const ScriptOperation> file_operations() { return kOperations; }

}  // namespace kntsetup::script
