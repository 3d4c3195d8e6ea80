// platformctl dialogs: prints <root>/dialogs.log, every box shown without a window and its answer.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "command.h"
#include "platform/machine.h"

namespace platformctl {
namespace {

// The whole log is read into memory. A missing or unreadable file reads as empty, just like an
// empty one, so all three report that no dialogs were shown and exit 0.
int run_dialogs(const std::vector<std::string>& args) {
  if (!args.empty()) return fail("usage: platformctl dialogs", 2);
  auto machine = platform::Machine::current();
  if (!machine) return fail(machine.error().message);
  const auto file = (*machine)->root() / "dialogs.log";
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (text.str().empty()) {
    std::printf("no dialogs have been shown on this machine\n");
    return 0;
  }
  // The bytes go out unchanged through fwrite rather than printf, so a '%' in the log is never
  // taken as a format.
  std::fwrite(text.str().data(), 1, text.str().size(), stdout);
  // A failed write shows up at the flush, which turns it into a failure naming the log file.
  return std::fflush(stdout) == 0 ? 0 : fail("cannot print " + file.string());
}

const bool kRegistered = register_command({
    .name = "dialogs",
    .usage = "dialogs",
    .summary = "print dialogs.log: every message box and folder picker shown, with its answer",
    .examples = {"platformctl dialogs"},
    .run = run_dialogs,
});

}  // namespace
}  // namespace platformctl
