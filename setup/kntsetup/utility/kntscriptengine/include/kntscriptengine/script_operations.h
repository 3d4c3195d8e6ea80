// The 42 script operations, registered as global C functions in one fixed order. Each domain
// (registry, files, processes, extraction) keeps its operations in a table of its own file.
#pragma once

#include <span>

#include <lua.hpp>

namespace kntsetup::script {

struct ScriptOperation {
  const char* name;
  lua_CFunction function;
};

std::span<const ScriptOperation> registry_operations();
std::span<const ScriptOperation> file_operations();
std::span<const ScriptOperation> process_operations();
std::span<const ScriptOperation> extraction_operations();

// The global names in the order in which the host registers them.
std::span<const char* const> script_operation_order();

// Registers every operation as a global, in script_operation_order(), each through a guard that
// turns a C++ exception into a Lua error. A name without a row in a domain table is a Lua error.
void register_script_operations(lua_State* L);

}  // namespace kntsetup::script
