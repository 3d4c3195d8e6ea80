// Whether one machine path lies inside another: text only, made on resolved paths.
#include <string_view>

#include "platform/file_ops.h"
#include "platform/paths.h"

namespace platform::file_ops {

bool is_within(std::string_view inner, std::string_view outer) {
  const auto next = [](std::string_view p, size_t& at) {
    while (at < p.size() && path::is_separator(p[at])) ++at;
    const size_t start = at;
    while (at < p.size() && !path::is_separator(p[at])) ++at;
    return p.substr(start, at - start);
  };
  size_t i = 0, o = 0;
  for (auto part = next(outer, o); !part.empty(); part = next(outer, o)) {
    if (!path::equal_names(next(inner, i), part)) return false;
  }
  return true;
}

}  // namespace platform::file_ops
