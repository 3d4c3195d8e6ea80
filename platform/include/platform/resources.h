// Program resources: files built into the program by knt_add_resources (cmake/Resources.cmake),
// looked up by type and name as FindResource/LoadResource do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// One row of a program's resource table. Types and names are texts; numeric ones are written
// "#<decimal>" ("#10", "#252").
struct EmbeddedResource {
  const char* type;
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};

// Called by the generated table of each program at start-up; returns true.
bool register_embedded_resources(const EmbeddedResource* entries, std::size_t count);

}  // namespace platform

namespace platform::resources {

// The text form of a numeric type or id ("#252").
std::string numeric_name(uint32_t id);

// The bytes of a resource; type and name match without case. Missing type: 1813; missing name:
// 1814. A numeric name matches by value ("#0252" is "#252"). The program's bytes stay valid for
// the life of the process (they are part of the program image, so callers that must change them
// take a copy); a test table's bytes stay valid until the table is replaced or restored.
Result<std::span<const uint8_t>> find(std::string_view type, std::string_view name);

// Tests replace the table of the process with their own rows (the strings and bytes are copied);
// restore_program_table() brings back the program's own.
struct OwnedResource {
  std::string type;
  std::string name;
  std::string bytes;
};
void set_table_for_testing(std::vector<OwnedResource> rows);
void restore_program_table();

}  // namespace platform::resources
