// The kit's table of open windows by SDL window id, for the loop that hands them their events.
#pragma once

#include <cstdint>

union SDL_Event;

namespace uikit {
class WindowBase;
namespace detail {
void register_window(uint32_t id, WindowBase* window);
void unregister_window(uint32_t id);
void dispatch_event(WindowBase& window, const SDL_Event& event);
}  // namespace detail
}  // namespace uikit
