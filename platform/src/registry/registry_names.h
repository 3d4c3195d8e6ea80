// Names inside the registry: how they are compared, split and shown. Shared by the registry's
// own files only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/result.h"

namespace platform::registry::detail {

// Windows refuses longer key names and value names (in UTF-16 code units).
inline constexpr size_t kMaxKeyNameUnits = 255;
inline constexpr size_t kMaxValueNameUnits = 16383;

// The form under which a key or value name is compared: upper-cased as Windows does (simple
// Unicode case mapping of the UTF-16 code units).
std::string fold_name(std::string_view name);

// The components of a subkey ("SOFTWARE\Corvanta" -> {"SOFTWARE", "Corvanta"}); "" has none.
// One trailing '\' is tolerated; an empty component, a leading '\', a NUL or a component longer
// than 255 units is an Error (87).
Result<std::vector<std::string>> split_subkey(std::string_view subkey);

// A value name of at most 16383 units without NUL; otherwise an Error (87).
Status check_value_name(std::string_view name);

// "HKEY_LOCAL_MACHINE\SOFTWARE\Corvanta", for messages and listings.
std::string display_path(const KeyPath& key);

}  // namespace platform::registry::detail
