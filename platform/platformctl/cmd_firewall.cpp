// platformctl firewall [NAME]: the machine's Windows Firewall rules (all, or those named NAME).
#include <cstdio>

#include "command.h"
#include "platform/firewall.h"

namespace platformctl {
namespace {

namespace fw = platform::firewall;

// At most one word is accepted, and it filters the rules by name. Each rule prints one line, and
// the count follows even when it is zero.
int run_firewall(const std::vector<std::string>& args) {
  if (args.size() > 1) return fail("usage: platformctl firewall [NAME]", 2);
  fw::Filter filter;
  if (!args.empty()) filter.name = args[0];
  auto rules = fw::rules(filter);
  if (!rules) return fail(rules.error().message);
  for (const fw::Rule& rule : *rules) {
    // The id is cast to long long for %lld. The name and program are quoted so that spaces and
    // empty values stay visible.
    std::printf("#%lld \"%s\" dir=%s action=%s protocol=%s profile=%s program=\"%s\"",
                static_cast<long long>(rule.id), rule.name.c_str(),
                fw::direction_name(rule.direction).c_str(), fw::action_name(rule.action).c_str(),
                rule.protocol.c_str(), rule.profiles.c_str(), rule.program.c_str());
    // Ports are shown only when they differ from "Any", so rules open to every port keep shorter
    // lines.
    if (rule.local_ports != "Any") std::printf(" localport=%s", rule.local_ports.c_str());
    if (rule.remote_ports != "Any") std::printf(" remoteport=%s", rule.remote_ports.c_str());
    // The enabled state ends each line.
    std::printf(" %s\n", rule.enabled ? "enabled" : "disabled");
  }
  std::printf("%zu rule(s)\n", rules->size());
  return 0;
}

const bool kRegistered = register_command({
    .name = "firewall",
    .usage = "firewall [NAME]",
    .summary = "list the machine's firewall rules (NAME: only those with that name)",
    .examples = {"platformctl firewall",
                 "platformctl firewall Corvanta"},
    .run = run_firewall,
});

}  // namespace
}  // namespace platformctl
