// The order in which the folder picker lists names, as Windows' folder browser lists them: without
// case, by the machine's one name rule (platform::path::name_key), and with runs of digits
// compared by their value, so "f2" comes before "f10".
#pragma once

#include <string_view>

namespace uikit {

// Negative when `a` lists before `b`, positive when after, 0 only for the same bytes. Names that
// differ only in case or in leading zeros are set apart by their bytes, so a sort is stable.
int compare_names_for_listing(std::string_view a, std::string_view b);

inline bool lists_before(std::string_view a, std::string_view b) {
  return compare_names_for_listing(a, b) < 0;
}

}  // namespace uikit
