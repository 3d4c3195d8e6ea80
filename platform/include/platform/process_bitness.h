// The bitness this process runs with, as Windows tells a 32-bit program from a 64-bit one. The
// registry's views and the folder layout follow it; it keeps the registry's namespace, where the
// programs have always set it.
#pragma once

namespace platform::registry {

// The 32-bit programs (KNTInstaller) call this once at start-up.
void set_process_is_32bit(bool is_32bit);
bool process_is_32bit();

}  // namespace platform::registry
