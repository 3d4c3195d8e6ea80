// platformctl services: list, create, start, stop, query and delete the machine's Windows
// services, and choose how a service behaves when it is started (for tests and demos).
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "command.h"
#include "platform/services.h"

namespace platformctl {
namespace {

namespace svc = platform::services;

// Continuation lines are indented to stand under "services" after "usage: platformctl ".
constexpr const char* kUsage =
    "services [list]                          list the services and their states\n"
    "                   services add NAME [auto|demand|disabled] [running]   create a service\n"
    "                   services query|start|stop|delete NAME    as the Service Control Manager does\n"
    "                   services behave NAME normal|hangs|fails [PENDING_QUERIES [WAIT_HINT_MS]]";

int usage() {
  std::fprintf(stderr, "usage: platformctl %s\n", kUsage);
  return 2;
}

// Columns are fixed-width; the pending query count and wait hint appear together as "N x M ms".
void print_service(const svc::Service& s) {
  std::printf("%-24s %-14s %-13s %-7s pending %u x %u ms  \"%s\"\n", s.name.c_str(),
              svc::state_name(s.status.state).c_str(), svc::start_type_name(s.start_type).c_str(),
              svc::behaviour_name(s.start_behaviour).c_str(), s.pending_queries, s.wait_hint_ms,
              s.display_name.c_str());
}

int list() {
  auto services = svc::list();
  if (!services) return fail(services.error().message);
  for (const auto& s : *services) print_service(s);
  std::printf("%zu service(s)\n", services->size());
  return 0;
}

// run_services guarantees args[1]. Later words may come in any order: a start-type word (a later
// one overrides an earlier) or "running"; any other word gives usage. Without "running" the state
// is the Service default.
int add(const std::vector<std::string>& args) {
  svc::Service service;
  service.name = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    if (auto start_type = svc::parse_start_type(args[i])) {
      service.start_type = *start_type;
    } else if (args[i] == "running") {
      service.status.state = svc::State::Running;
    } else {
      return usage();
    }
  }
  if (auto created = svc::create(service); !created) return fail(created.error().message);
  return 0;
}

int behave(const std::vector<std::string>& args) {
  // A missing or unknown behaviour word, or more than five arguments, gives usage.
  auto behaviour = args.size() >= 3 ? svc::parse_behaviour(args[2]) : std::nullopt;
  if (!behaviour || args.size() > 5) return usage();
  // The service is looked up so that omitted numbers keep its current values: "behave Spooler
  // hangs 3" sets 3 pending queries and keeps the wait hint.
  auto service = svc::find(args[1]);
  if (!service) return fail(service.error().message);
  // strtoul is not checked, so text that is not a number becomes 0.
  const uint32_t pending = args.size() > 3 ? static_cast<uint32_t>(std::strtoul(args[3].c_str(), nullptr, 10))
                                           : service->pending_queries;
  const uint32_t hint = args.size() > 4 ? static_cast<uint32_t>(std::strtoul(args[4].c_str(), nullptr, 10))
                                        : service->wait_hint_ms;
  if (auto set = svc::set_behaviour(args[1], *behaviour, pending, hint); !set) {
    return fail(set.error().message);
  }
  return 0;
}

int query(const std::string& name) {
  auto status = svc::query_status(name);
  if (!status) return fail(status.error().message);
  std::printf("%s %s checkpoint %u wait hint %u ms exit code %u\n", name.c_str(),
              svc::state_name(status->state).c_str(), status->checkpoint, status->wait_hint_ms,
              status->exit_code);
  return 0;
}

int run_services(const std::vector<std::string>& args) {
  // No arguments or a lone "list" lists; any other single word gives usage.
  if (args.empty() || (args.size() == 1 && args[0] == "list")) return list();
  if (args.size() < 2) return usage();
  const std::string& action = args[0];
  if (action == "add") return add(args);
  if (action == "behave") return behave(args);
  // query, start, stop and delete take exactly the name; extra words give usage.
  if (args.size() != 2) return usage();
  if (action == "query") return query(args[1]);
  platform::Status done;
  if (action == "start") {
    done = svc::start(args[1]);
  } else if (action == "stop") {
    done = svc::stop(args[1]);
  } else if (action == "delete") {
    done = svc::remove(args[1]);
  } else {
    return usage();
  }
  if (!done) return fail(done.error().message);
  return 0;
}

const bool kRegistered = register_command({
    .name = "services",
    .usage = kUsage,
    .summary = "list and change the machine's Windows services",
    .examples = {"platformctl services",
                 "platformctl services add Spooler auto running",
                 "platformctl services behave Spooler hangs 3 500"},
    .run = run_services,
});

}  // namespace
}  // namespace platformctl
