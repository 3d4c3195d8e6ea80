// The HTTP report of the install scripts.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "operation_arguments.h"
#include "ops_processes.h"
#include "rjbase/chttpclient.h"

namespace kntsetup::script::process_ops {
namespace {

// Lua_HttpPost's transfer: connect within 13 s, all done within 15 s.
constexpr int32_t kPostConnectTimeout = 13;
constexpr int32_t kPostTimeout = 15;

}  // namespace

// Lua_HttpPost(url, body): true when the transfer completed, whatever the HTTP status. An empty
// URL sends nothing and is false.
int Lua_HttpPost(lua_State* L) {
  const std::string url = text_argument(L, 1);
  const std::string body = text_argument(L, 2);
  int code = -1;
  if (!url.empty()) {
    rjbase::CHttpClient client(false, kPostConnectTimeout, kPostTimeout);
    std::string response;  // not looked at
    code = client.Post(url, body, &response);
  }
  debug_trace(fmt::format("Post Url code: {}", code));
  return push_boolean(L, code == 0);
}

}  // namespace kntsetup::script::process_ops
