// platformctl calls [STANDIN [FUNCTION]]: what the stand-ins were asked, in order;
// "calls --clear" forgets the record.
#include <cstdio>

#include "command.h"
#include "platform/call_record.h"

namespace platformctl {
namespace {

namespace calls = platform::calls;

int list_calls(const std::vector<std::string>& args) {
  calls::Filter filter;
  if (!args.empty()) filter.standin = args[0];
  if (args.size() > 1) filter.function = args[1];
  auto recorded = calls::list(filter);
  if (!recorded) return fail(recorded.error().message);
  for (const calls::Call& call : *recorded) {
    std::printf("#%lld %-20s pid=%-7u %s", static_cast<long long>(call.id), call.standin.c_str(),
                call.pid, calls::format(call).c_str());
    // The module is shown in brackets only when the call recorded one.
    if (!call.module.empty()) std::printf("  [%s]", call.module.c_str());
    std::printf("\n");
  }
  std::printf("%zu call(s)\n", recorded->size());
  return 0;
}

int run_calls(const std::vector<std::string>& args) {
  // "--clear" is the clear request only as the sole word. Otherwise it counts as a word like any
  // other, within the two-word limit.
  if (args.size() == 1 && args[0] == "--clear") {
    if (auto cleared = calls::clear(); !cleared) return fail(cleared.error().message);
    return 0;
  }
  // Usage errors exit with 2, apart from other failures.
  if (args.size() > 2) return fail("usage: platformctl calls [STANDIN [FUNCTION]] | --clear", 2);
  return list_calls(args);
}

const bool kRegistered = register_command({
    .name = "calls",
    .usage = "calls [STANDIN [FUNCTION]]\n                   calls --clear",
    .summary = "list the calls the stand-ins recorded (STANDIN: e.g. pqstat.dll), or forget them",
    .examples = {"platformctl calls",
                 "platformctl calls pqstat.dll",
                 "platformctl calls --clear"},
    .run = run_calls,
});

}  // namespace
}  // namespace platformctl
