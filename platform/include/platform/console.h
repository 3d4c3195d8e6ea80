// The program's standard streams, and the program's kind (the subsystem of a Windows image),
// which decides what standard handles the programs it starts get.
#pragma once

namespace platform::console {

// Makes a write to a closed pipe or socket fail with an error instead of ending the process
// (on Windows such a write already just fails). Console programs call it once at start-up so a
// parent that stops reading never stops them.
void keep_running_on_closed_output();

// A console program shares its console with the console programs it starts: a child whose
// standard handles are not redirected writes where the parent writes. A windowed program has no
// console, so such a child (started hidden, or in a console window of its own) writes nowhere:
// process::start gives it the null device for every handle it would inherit. Redirected handles
// (pipes) are the same for both kinds.
enum class ProgramKind { Console, Windowed };

// Every program is a console program until it says otherwise; a windowed program sets its kind
// once at start-up, before it starts any child.
void set_program_kind(ProgramKind kind);
ProgramKind program_kind();

}  // namespace platform::console
