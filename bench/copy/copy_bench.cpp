// Copies a folder of the machine to a new folder of the machine through one of the helper's
// routes, as a whole process: copy_bench codex|claude SOURCE TARGET (Windows paths; PLATFORM_ROOT
// names the machine). The exit code is 0 only for success.
#include <cstdio>
#include <string>
#include <string_view>

#include "ai_tools/claude/claude.h"
#include "ai_tools/codex/portable/payload.h"

namespace {

int fail(const std::string& error) {
  std::fprintf(stderr, "copy_bench: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumivane_lib::ai_tools;
  const std::string_view route = argc == 4 ? argv[1] : "";
  if (route == "codex") {
    auto done = codex::portable::copy_payload(argv[2], argv[3]);
    return done ? 0 : fail(done.error());
  }
  if (route == "claude") {
    auto done = claude::copy_runtime_tree(argv[2], argv[3]);
    return done ? 0 : fail(done.error());
  }
  std::fprintf(stderr, "usage: copy_bench codex|claude SOURCE TARGET\n");
  return 2;
}
