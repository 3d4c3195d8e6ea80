// The signals by which the system ends a window program: SIGTERM, SIGINT (Ctrl+C in its terminal)
// and SIGHUP (its terminal or session hung up). A close message another program posts to one of
// its windows brings a signal of its own (platform::process::close_message_signal(), which never
// merges with the system's SIGTERM): that one means the close alone, which the window reads among
// its messages. The kit's handler only counts them; the loop takes the counts once a turn.
#pragma once

namespace uikit::detail {

struct EndSignals {
  int ends = 0;            // the system's end: SIGTERM, SIGINT, SIGHUP
  int message_closes = 0;  // the signals that close messages brought
};

// Installs the handler for the close messages' signal and for each of the three end signals whose
// disposition is still the default one (a program started ignoring SIGHUP, as nohup starts it,
// keeps ignoring it). Before SDL's video start-up, which is told to set no handlers of its own.
void install_end_signal_handlers();
// The signals that arrived since the last call (signals of one kind that arrive together may
// count once).
EndSignals take_end_signals();
// Whether the system's end has come and the loop has not taken it yet: work that holds the loop's
// thread (an SVG's drawing) asks it to give up and let the loop turn.
bool end_signal_pending();

}  // namespace uikit::detail
