// Four-part package and Windows version texts ("10.0.19045.3803") and their order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lumivane_lib::ai_tools::codex::preflight {

using Version = std::array<uint32_t, 4>;

// At most the first four dot-separated parts, each an unsigned 32-bit decimal number with an
// optional leading "+"; a missing, empty, overflowing or non-numeric part is 0.
Version parse_version(std::string_view text);

// Negative, zero or positive as a is lower than, equal to or higher than b; the first unequal
// part decides.
int compare_versions(std::string_view a, std::string_view b);

// One part as above; nothing for anything that is not such a number.
bool parse_u32(std::string_view text, uint32_t& out);

}  // namespace lumivane_lib::ai_tools::codex::preflight
