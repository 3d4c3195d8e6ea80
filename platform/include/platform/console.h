// The program's standard streams.
#pragma once

namespace platform::console {

// Makes a write to a closed pipe or socket fail with an error instead of ending the process
// (on Windows such a write already just fails). Console programs call it once at start-up so a
// parent that stops reading never stops them.
void keep_running_on_closed_output();

}  // namespace platform::console
