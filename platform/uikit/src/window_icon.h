// The window's large and small icon from an icon group resource of the program.
#pragma once

#include <cstdint>

#include "platform/result.h"

struct SDL_Window;

namespace uikit::detail {

platform::Status set_window_icon(SDL_Window* window, uint32_t resource_id, double scale);

}  // namespace uikit::detail
