// A control host for tests of the control tree alone: it draws, lays out, notifies and times
// nothing, so a test overrides only what it watches.
#pragma once

#include "uikit/control.h"

namespace uikit {

class QuietHost : public ControlHost {
 public:
  void invalidate() override {}
  void relayout() override {}
  void notify(Control&, std::string_view, uint64_t) override {}
  void start_timer(Control&, uint32_t, uint32_t) override {}
  void kill_timer(Control&, uint32_t) override {}
  void focus(Control*) override {}
};

}  // namespace uikit
