// Script operation: payload extraction. Lua_UnCompress7z unpacks a 7z archive carried as a "_7Z"
// resource of the program (stored with its first two bytes exchanged, so that it does not start
// with the 7z signature) or a .7z file into a folder, with script callbacks for every written
// file and for every file that cannot be created.
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kntbase/extract7z.h"
#include "kntscriptengine/script_operations.h"
#include "lua_callback.h"
#include "operation_arguments.h"
#include "platform/resources.h"

namespace kntsetup::script {
namespace {

constexpr const char* kPayloadType = "_7Z";

// The callbacks of one call, held for its length.
struct ExtractionCallbacks {
  std::optional<LuaCallbackHolder> progress;
  std::optional<LuaCallbackHolder> error;
};

// Arguments 4 and 5 are taken from the top, as luaL_ref pops them: with five arguments the error
// callback first and then, only when it was a function, the progress callback below it.
ExtractionCallbacks take_callbacks(lua_State* L, int count) {
  ExtractionCallbacks callbacks;
  if (count == 5 && lua_isfunction(L, 5)) {
    callbacks.error.emplace(LuaCallbackHolder::TakeTop(L));
    if (lua_isfunction(L, 4)) callbacks.progress.emplace(LuaCallbackHolder::TakeTop(L));
  } else if (count == 4 && lua_isfunction(L, 4)) {
    callbacks.progress.emplace(LuaCallbackHolder::TakeTop(L));
  }
  return callbacks;
}

// The payload resource in a private copy with its first two bytes put back in order. The
// program's own image is never changed, so every extraction in a run reads the same bytes.
std::optional<std::vector<uint8_t>> load_payload(lua_State* L) {
  const std::string name = numeric_argument(L, 1)
                               ? platform::resources::numeric_name(
                                     static_cast<uint32_t>(integer_argument(L, 1)))
                               : text_argument(L, 1);
  auto resource = platform::resources::find(kPayloadType, name);
  if (!resource) return std::nullopt;
  std::vector<uint8_t> copy;
  try {
    copy.assign(resource->begin(), resource->end());
  } catch (const std::bad_alloc&) {
    copy.clear();  // an empty block: the extraction then fails
  }
  if (copy.size() >= 2) std::swap(copy[0], copy[1]);
  return copy;
}

int extract(ISeekInStream& stream, const std::string& folder, const ExtractionCallbacks& callbacks) {
  const ExtractProgress progress =
      callbacks.progress ? ExtractProgress(MakeProgressAdapter(*callbacks.progress)) : nullptr;
  const ExtractError error =
      callbacks.error ? ExtractError(MakeErrorAdapter(*callbacks.error)) : nullptr;
  return Extract7zToFolder(stream, folder, progress, error);
}

int extract_file(const std::string& source, const std::string& folder,
                 const ExtractionCallbacks& callbacks) {
  debug_trace(fmt::format("UnCompress {} to {} .\r\n", source, folder));
  auto stream = FileInStream::Open(source);
  if (!stream) {
    KNT_OPERATION_FAILURE(fmt::format("Lua_UnCompress7z: CreateFileW {} failed", source),
                          stream.code());
    return kSzErrorRead;
  }
  return extract(**stream, folder, callbacks);
}

std::optional<int> extract_resource(lua_State* L, const std::string& folder,
                                    const ExtractionCallbacks& callbacks) {
  if (!numeric_argument(L, 1)) {
    debug_trace(fmt::format("UnCompress {} to {} .\r\n", text_argument(L, 1), folder));
  }
  auto payload = load_payload(L);
  if (!payload) {
    debug_trace(fmt::format("Fun:{} ,LoadResource failed!\r\n", "Lua_UnCompress7z"));
    return std::nullopt;
  }
  MemoryInStream stream(payload->data(), payload->size());
  return extract(stream, folder, callbacks);
}

// The extraction itself; false for a missing folder, source or resource, and for a failed one.
bool uncompress(lua_State* L, int count) {
  if (count < 2 || count > 5) return false;  // nothing to extract from, or not a call we know
  ExtractionCallbacks callbacks = take_callbacks(L, count);
  const bool from_file = count >= 3 && lua_isboolean(L, 3) && lua_toboolean(L, 3);
  const std::string folder = expand_path(text_argument(L, 2));
  if (!path_exists(folder)) {
    debug_trace(fmt::format("Fun:{}, Description:{} it's not exists!\r\n", "Lua_UnCompress7z", folder));
    return false;
  }
  std::optional<int> result;
  if (from_file) {
    const std::string source = expand_path(text_argument(L, 1));
    if (!path_exists(source)) {
      debug_trace(fmt::format("Fun:{}, Description:{} it's not exists!\r\n", "Lua_UnCompress7z", source));
      return false;
    }
    result = extract_file(source, folder, callbacks);
  } else {
    result = extract_resource(L, folder, callbacks);
  }
  if (!result) return false;
  if (*result != kSzOk) {
    debug_trace("Fun:Lua_UnCompress7z, Description: UnCompress failed.!\r\n");
    return false;
  }
  debug_trace("UnCompress successful.\r\n");
  return true;
}

// Lua_UnCompress7z(source, destinationFolder [, sourceIsFile [, onProgress [, onError]]])
int Lua_UnCompress7z(lua_State* L) {
  const int count = lua_gettop(L);
  const bool done = uncompress(L, count);
  lua_settop(L, count);
  return push_boolean(L, done);
}

const std::array kOperations = {
    ScriptOperation{"Lua_UnCompress7z", Lua_UnCompress7z},
};

}  // namespace

std::span<const ScriptOperation> extraction_operations() { return kOperations; }

}  // namespace kntsetup::script
