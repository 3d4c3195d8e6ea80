// The kit's message box and folder picker as real windows, and the dialog provider of a window
// run. When the machine names an answers file (PLATFORM_DIALOG_ANSWERS, as tests do) the box
// still opens as a window, and the answer comes from the file and is recorded in dialogs.log.
// A box asked from another thread than the window's (a script event on an install thread) is
// handed to the kit's loop and shown by the window's thread like any other, modal on the window,
// while the asking thread waits for the answer, as MessageBoxW does from any thread. Once the
// loop has ended (app::quit) such a box is not shown: it gets the answer of a box closed without
// a button (IDOK for a box with OK only, else IDCANCEL; the picker is cancelled), so a thread
// never waits for a loop that no longer turns.
// A box wraps its text and grows to hold it within the screen's work area; boxes and the picker
// belong to the newest open window of the kit (transient for and modal to it, and dialogs that no
// taskbar lists), stand above it whenever it is raised and take the keys, with or without a window
// manager, take its display scale and open centred on it. When the system ends the program
// (SIGTERM, SIGINT, SIGHUP) an open box closes with its cancel's answer (or a closed box's).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialogs.h"

namespace uikit {

// Shows a modal message box window; the id of the button pressed (IDOK, IDCANCEL, ...).
int show_message_box(std::string_view text, std::string_view caption, uint32_t flags);
// Shows a modal folder picker starting at `initial_folder`; the chosen folder or nullopt.
std::optional<std::string> show_folder_picker(std::string_view title,
                                              std::string_view initial_folder);

// Installs the window provider for this process; the calling thread is the window's thread, whose
// loop shows the boxes of every thread.
void install_window_dialogs();

}  // namespace uikit
