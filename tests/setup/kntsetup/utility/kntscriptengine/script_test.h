// A script engine of its own on a scratch machine, and a runner that gives a chunk's first
// result as text.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "kntscriptengine/kntscriptengine.h"
#include "support/lua_chunk.h"
#include "support/scratch_machine.h"

namespace kntsetup::test {

class ScriptTest : public ::testing::Test {
 protected:
  // Runs `code` with an ordinary protected call and gives its first result by Lua's tostring,
  // or "error: <message>".
  std::string Run(const std::string& code) {
    return knt::test::run_lua_chunk(engine_.state_, code);
  }

  knt::test::ScratchMachine machine_;
  KNTScriptEngine engine_;
};

// One chunk and the text of its first result.
struct ScriptCase {
  const char* code;
  const char* expected;
};

inline std::ostream& operator<<(std::ostream& out, const ScriptCase& c) { return out << c.code; }

}  // namespace kntsetup::test
