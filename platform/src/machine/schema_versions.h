// The version at which this build keeps each part of machine.db: the number of the part's schema
// steps. Each part's own file checks its steps against this table at compile time, so the table
// is this build's one answer to "which tables do its programs work with": it is written into the
// build's stand-ins folder (system_programs.h) and recorded in a machine when they are copied in.
#pragma once

#include <cstdint>
#include <span>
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

// What the system programs of every build before the stamp work with (the stand-ins folders and
// machines those builds left hold no stamp): the parts as the oldest of them kept them. Programs
// known only to be of such a build are judged by these versions.
inline constexpr PartVersion kBeforeTheStamp[] = {
    {"dll_registrations", 1}, {"firewall", 1},          {"packages", 1},
    {"registry", 1},          {"services", 1},          {"shell_requests", 1},
    {"shutdown_requests", 1}, {"standin_calls", 1},     {"windows", 2},
};

constexpr int64_t version_in(std::span<const PartVersion> parts, std::string_view name) {
  for (const PartVersion& part : parts) {
    if (part.name == name) return part.version;
  }
  return 0;
}

// The version this build keeps `name` at; 0 for a part it does not know.
constexpr int64_t this_builds_version(std::string_view name) {
  return version_in(kThisBuildsParts, name);
}

// The version of `name` the programs of every build before the stamp work with; 0 for a part
// none of them knew.
constexpr int64_t before_the_stamp_version(std::string_view name) {
  return version_in(kBeforeTheStamp, name);
}

}  // namespace platform::db
