// How long the installer waits for each program it starts and waits for. Windows installers
// traditionally wait without a limit; a program that never ends would then keep the installer
// (and a silent install run by a deployment tool) hanging for ever. Each limit is generous for
// the slowest legitimate run on a slow machine and connection.
#pragma once

#include <chrono>

namespace kntsetup::installer {

using namespace std::chrono_literals;

// The product's main program asked to back up the AI-tool configurations or to create the
// tool's desktop shortcut: local work of seconds. Past the limit the installer goes on and
// leaves the program running (it works on the user's own files; ending it could lose them).
inline constexpr std::chrono::milliseconds kProductProgramWaitLimit = 10min;

// The WebView2 runtime bootstrapper downloads and installs the runtime (some 150 MB). Past the
// limit it is ended and the attempt counts as a failed wait.
inline constexpr std::chrono::milliseconds kBootstrapperWaitLimit = 30min;

// corvanta_helper downloads an AI tool's package (up to several hundred MB, resumed after
// failures) and installs it, with its own waits of up to 20 minutes for elevated provisioning.
// Past the limit the helper and its children are ended with exit code 4 (any other failure).
inline constexpr std::chrono::milliseconds kHelperWaitLimit = 3h;

}  // namespace kntsetup::installer
