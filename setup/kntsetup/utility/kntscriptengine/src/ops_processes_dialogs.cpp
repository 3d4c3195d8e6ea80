// Message boxes.
#include <cstdint>
#include <string>

#include "operation_arguments.h"
#include "ops_processes.h"
#include "platform/dialogs.h"

namespace kntsetup::script::process_ops {

// Lua_MsgBox(text [, caption [, flags]]): the button pressed, 0 when no box could be shown.
int Lua_MsgBox(lua_State* L) {
  const int count = lua_gettop(L);
  std::string text;
  std::string caption;
  uint32_t flags = 0;
  if (count >= 1 && count <= 3) {
    text = text_argument(L, 1);
    caption = text_argument(L, 2);
    if (count == 3) flags = static_cast<uint32_t>(integer_argument(L, 3));
  }
  const int answer = platform::dialogs::message_box(text, caption, flags);
  lua_pushnumber(L, answer);
  return 1;
}

}  // namespace kntsetup::script::process_ops
