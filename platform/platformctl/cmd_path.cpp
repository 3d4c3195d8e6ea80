// platformctl path WINPATH: prints the host path a Windows path of the machine maps to.
#include <cstdio>

#include "command.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platformctl {
namespace {

int run_path(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail("usage: platformctl path WINPATH", 2);
  auto host = platform::to_host(args[0]);
  if (!host) return fail(host.error().message);
  std::printf("%s\n", host->c_str());
  return 0;
}

const bool kRegistered = register_command({
    .name = "path",
    .usage = "path WINPATH    (for example: path \"C:\\Program Files\")",
    .summary = "print the host path of a Windows path of the machine",
    .examples = {"platformctl path 'C:\\Program Files'"},
    .run = run_path,
});

}  // namespace
}  // namespace platformctl
