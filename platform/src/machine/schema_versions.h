// The version at which this build keeps each part of machine.db: the number of the part's schema
// steps. Each part's own file checks its steps against this table at compile time, so the table
// is this build's one answer to "which tables do its programs work with": it is written into the
// build's stand-ins folder (system_programs.h) and recorded in a machine when they are copied in.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::db {

struct PartVersion {
  std::string_view name;
  int64_t version;
};

inline constexpr PartVersion kThisBuildsParts[] = {
    {"dll_registrations", 1}, {"firewall", 1},          {"packages", 2},
    {"registry", 1},          {"services", 1},          {"shell_requests", 1},
    {"shutdown_requests", 1}, {"standin_calls", 1},     {"windows", 2},
};

// The version this build keeps `name` at; 0 for a part it does not know.
constexpr int64_t this_builds_version(std::string_view name) {
  for (const PartVersion& part : kThisBuildsParts) {
    if (part.name == name) return part.version;
  }
  return 0;
}

}  // namespace platform::db
