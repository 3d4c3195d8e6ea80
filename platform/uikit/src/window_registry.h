// The kit's table of open windows by SDL window id, for the loop that hands them their events.
#pragma once

#include <cstdint>
#include <vector>

union SDL_Event;

namespace uikit {
class WindowBase;
namespace detail {
void register_window(uint32_t id, WindowBase* window);
void unregister_window(uint32_t id);
void dispatch_event(WindowBase& window, const SDL_Event& event);
// The open windows in the order they opened.
std::vector<WindowBase*> open_windows();
// Whether a modal window other than `window` runs: `window` is disabled then (as the owner of a
// Windows box is, and every other window of its thread).
bool disabled_by_modal(const WindowBase& window);
// The window a new box belongs to: the newest open window other than `window`; null when none.
WindowBase* owner_of(const WindowBase& window);
// Runs the loop with `window` modal until it closes: its owner (owner_of) and every other window
// take no input meanwhile, and a user's close of one reaches `window`. Afterwards the owner, when
// still open, has the input focus again.
void run_modal(WindowBase& window);
}  // namespace detail
}  // namespace uikit
