// Work that other threads hand to the kit's loop. A box asked from a thread other than the
// window's (a script event on an install thread) is shown by the loop's thread, as MessageBoxW
// shows one from any thread, while the asking thread waits for it.
#pragma once

#include <functional>

namespace uikit::detail {

// Runs `task` on the loop's thread at its next turn and waits until it has run. False (the task
// not run) when the loop has ended, or ends before the task's turn: the caller goes on without it.
bool run_on_loop(std::function<void()> task);
// Runs the tasks handed over so far; the loop's thread, once a turn (a modal box's loop too).
void run_loop_tasks();
// The loop has ended: the waiting tasks and every later one are not run.
void end_loop_tasks();

}  // namespace uikit::detail
