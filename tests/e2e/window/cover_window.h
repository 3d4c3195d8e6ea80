// Another program's window in front of the installer: a plain top-level X window of the test's
// own over the whole screen, as a browser a user has brought up over the install window.
#pragma once

#include <string>

struct _XDisplay;

namespace knt::e2e {

class CoverWindow {
 public:
  // Maps the window on `display` (a window manager, when one runs, manages and focuses it).
  explicit CoverWindow(const std::string& display);
  ~CoverWindow();
  CoverWindow(const CoverWindow&) = delete;
  CoverWindow& operator=(const CoverWindow&) = delete;

  // Its X id as xdotool prints it (decimal); "" when it could not be made.
  std::string id() const;

 private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace knt::e2e
