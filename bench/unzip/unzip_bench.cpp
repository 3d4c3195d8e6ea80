// Unpacks a ZIP of the machine into a folder of the machine with one of the helper's ZIP readers,
// as a whole process: unzip_bench portable|claude ARCHIVE FOLDER (Windows paths; PLATFORM_ROOT
// names the machine). The exit code is 0 only for success.
#include <cstdio>
#include <string_view>

#include "ai_tools/claude/claude.h"
#include "ai_tools/codex/portable/extract.h"

namespace {

int fail(const std::string& error) {
  std::fprintf(stderr, "unzip_bench: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumivane_lib::ai_tools;
  const std::string_view reader = argc == 4 ? argv[1] : "";
  if (reader == "portable") {
    auto done = codex::portable::extract_package(argv[2], argv[3]);
    return done ? 0 : fail(done.error());
  }
  if (reader == "claude") {
    auto done = claude::unpack_package(argv[2], argv[3]);
    return done ? 0 : fail(done.error());
  }
  std::fprintf(stderr, "usage: unzip_bench portable|claude ARCHIVE FOLDER\n");
  return 2;
}
