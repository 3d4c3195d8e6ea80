// Registry data as platformctl reads it from the command line and prints it.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/result.h"

namespace platformctl {

// Builds a value from its command-line text: REG_DWORD and REG_QWORD in decimal or 0x hex,
// REG_MULTI_SZ with items separated by the two characters "\0", REG_BINARY and REG_NONE as hex
// digits (two per byte), the string types as they are.
platform::Result<platform::registry::Value> parse_value_data(platform::registry::Type type,
                                                             std::string_view text);

// The readable form of a value's data, in the same notation that parse_value_data reads.
std::string format_value_data(const platform::registry::Value& value);

}  // namespace platformctl
