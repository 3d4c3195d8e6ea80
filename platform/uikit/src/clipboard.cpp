// The desktop's clipboard behind the control host: SDL's, which on X11 is the CLIPBOARD
// selection (the window kit serves it from its loop while it owns it).
#include <SDL.h>

#include "uikit/control.h"

namespace uikit {

std::string ControlHost::clipboard_text() {
  char* text = SDL_GetClipboardText();
  std::string out = text ? text : "";
  SDL_free(text);
  return out;
}

void ControlHost::set_clipboard_text(const std::string& text) {
  (void)SDL_SetClipboardText(text.c_str());
}

}  // namespace uikit
