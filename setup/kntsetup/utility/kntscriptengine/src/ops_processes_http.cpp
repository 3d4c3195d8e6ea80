// The HTTP report of the install scripts.
#include <string>

#include <fmt/format.h>

#include "kntscriptengine/http_report.h"
#include "operation_arguments.h"
#include "ops_processes.h"

namespace kntsetup::script::process_ops {

// Lua_HttpPost(url, body): true when the transfer completed, whatever the HTTP status. An empty
// URL sends nothing and is false.
int Lua_HttpPost(lua_State* L) {
  const std::string url = text_argument(L, 1);
  const std::string body = text_argument(L, 2);
  int code = -1;
  if (!url.empty()) code = PostHttpReport(url, body);
  debug_trace(fmt::format("Post Url code: {}", code));
  return push_boolean(L, code == 0);
}

}  // namespace kntsetup::script::process_ops
