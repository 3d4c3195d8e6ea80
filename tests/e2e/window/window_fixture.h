// The installer's window run on an X server of the test's own: the installer started as a real
// process with the display, clicks at the controls' places (found by laying out the skin at the
// window's scale, as the kit does), screenshots read back as pixels, and the dialog answers file.
#pragma once

#include <cairo.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "platform/process.h"
#include "platform/windows.h"
#include "support/xvfb_display.h"
#include "uikit/layout.h"
#include "uikit/layout_parser.h"

namespace knt::e2e {

// How many times `part` stands in `text` (overlapping ones counted).
inline size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool bluish() const { return b > 200 && r < 140 && g < 140; }
  bool light() const { return r > 200 && g > 200 && b > 200; }
  bool greyish() const { return r > 150 && b > 180 && b - r < 60; }
};

class Screenshot {
 public:
  explicit Screenshot(const std::string& file)
      : surface_(cairo_image_surface_create_from_png(file.c_str())) {}
  ~Screenshot() { cairo_surface_destroy(surface_); }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  Rgb at(int x, int y) const {
    if (!ok() || x < 0 || y < 0 || x >= width() || y >= height()) return {};
    const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF)};
  }

 private:
  cairo_surface_t* surface_;
};

class WindowRunTest : public E2eTest {
 protected:
  explicit WindowRunTest(int dpi = 96) : xvfb_(dpi), scale_(dpi / 96.0) {}

  void SetUp() override {
    if (!knt::test::have_tool("Xvfb") || !knt::test::have_tool("xdotool")) {
      GTEST_SKIP() << "Xvfb and xdotool are needed (tools/apt-packages.txt)";
    }
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    plan_helper_success();
    register_runtime();
  }

  void TearDown() override {
    if (installer_) {
      if (auto handle = platform::process::ProcessHandle::open(installer_->pid())) {
        (void)handle->terminate(1);
      }
      (void)installer_->wait(std::chrono::seconds(10));
    }
  }

  // The answers file of the run's message boxes and folder pickers.
  void answers(const std::string& rules) {
    answers_file_ = (machine_.root() / "answers.txt").string();
    std::ofstream(answers_file_) << rules;
  }

  // Starts the installer's window run (with `arguments`) and waits for its window.
  void start_installer(const std::string& arguments = "") {
    const std::string path = profile() + "\\Downloads\\Setup.exe";
    place(KNT_E2E_INSTALLER, path);
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    if (!answers_file_.empty()) ::setenv("PLATFORM_DIALOG_ANSWERS", answers_file_.c_str(), 1);
    const std::string command = "\"" + path + "\"" + (arguments.empty() ? "" : " " + arguments);
    auto child = platform::process::start({.command_line = command,
                                            .std_in = platform::process::Stdio::Null,
                                            .std_out = platform::process::Stdio::Null,
                                            .std_err = platform::process::Stdio::Inherit});
    ::unsetenv("DISPLAY");
    ::unsetenv("PLATFORM_DIALOG_ANSWERS");
    ASSERT_TRUE(child) << child.error().message;
    installer_.emplace(std::move(*child));
    window_ = await_window("Corvanta");
    ASSERT_FALSE(window_.empty()) << "the install window did not appear";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    layout_ = uikit::LayoutDocument{};
    auto skin = read_bytes(KNT_SKIN_ARCHIVE);
    auto archive = uikit::SkinArchive::open(
        {reinterpret_cast<const uint8_t*>(skin.data()), skin.size()}, "");
    ASSERT_TRUE(archive);
    auto document = uikit::parse_layout(*archive, "Layout/Layout.xml");
    ASSERT_TRUE(document);
    layout_ = std::move(*document);
  }

  // The X id of the first visible window whose title holds `title`, once there is one (at most
  // `seconds`); "" when none came. A search fails now and then while windows come and go (one
  // gone between the listing and its query); it is simply asked again.
  std::string await_window(const std::string& title, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      const auto found = tool({"xdotool", "search", "--onlyvisible", "--name", title}, 10);
      if (found.exit_code == 0 && !found.output.empty()) {
        return found.output.substr(0, found.output.find('\n'));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
  }

  // Where an X window lies on the screen, as a window manager sees it.
  uikit::Rect geometry(const std::string& window) {
    const auto run = tool({"xdotool", "getwindowgeometry", "--shell", window});
    std::map<std::string, int> values;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return {values["X"], values["Y"], values["X"] + values["WIDTH"],
            values["Y"] + values["HEIGHT"]};
  }

  // The installer's visible windows, by their X class (a window without a title too).
  std::string visible_windows() {
    return tool({"xdotool", "search", "--onlyvisible", "--class", "."}).output;
  }

  // The installer's next visible window (a box or the picker), waited for up to 30 s.
  std::string await_second_window() {
    for (int attempt = 0; attempt < 120; ++attempt) {
      std::istringstream ids(visible_windows());
      for (std::string id; std::getline(ids, id);) {
        if (!id.empty() && id != window_) return id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return {};
  }

  // Where a control lies in the window on the view that shows it.
  uikit::Rect rect_of(const std::string& name, const std::string& page = "") {
    if (!layout_.root) return {};
    if (!page.empty()) {
      auto* tab = static_cast<uikit::TabLayout*>(layout_.root->find("TabMain"));
      tab->select_item(layout_.root->find(page));
    }
    uikit::layout_document(layout_, scale_);
    uikit::Control* control = layout_.root->find(name);
    return control ? control->rect() : uikit::Rect{};
  }

  // Clicks at a point of the install window. When the window the search gave is gone by the
  // time the pointer moves (the move fails), the window is looked up again and the move repeated.
  void click_at(int x, int y) {
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
      if (attempt > 0) window_ = await_window("Corvanta", 10);
      moved = tool({"xdotool", "mousemove", "--window", window_, std::to_string(x),
                    std::to_string(y)}).exit_code == 0;
    }
    EXPECT_TRUE(moved) << "the pointer did not reach the install window";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    tool({"xdotool", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  void click(const std::string& name, const std::string& page = "") {
    const uikit::Rect r = rect_of(name, page);
    ASSERT_FALSE(r.empty()) << name;
    click_at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void keys(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"xdotool"};
    args.insert(args.end(), words.begin(), words.end());
    tool(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // A screenshot of the window, saved in the machine root.
  std::unique_ptr<Screenshot> shot(const std::string& name) {
    const std::string file = (machine_.root() / (name + ".png")).string();
    tool({KNT_SCREENSHOT, file, "Corvanta"});
    return std::make_unique<Screenshot>(file);
  }

  // Waits until the pixel test holds for a fresh screenshot (at most `seconds`).
  template <class Check>
  bool await_view(const std::string& name, Check check, int seconds = 60) {
    for (int i = 0; i < seconds * 4; ++i) {
      auto s = shot(name);
      if (s->ok() && check(*s)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  // The installer's exit code once it has ended; 0xFFFFFFFF when it still runs after `limit`
  // (TearDown then ends it, before the display goes).
  uint32_t wait_installer(std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (!installer_) return 0xFFFFFFFF;
    auto ended = installer_->wait(limit);
    if (!ended) return 0xFFFFFFFF;
    installer_.reset();
    return *ended;
  }

  // The install log once it holds `line` (at most `seconds`).
  std::string await_log(const std::string& line, int seconds = 120) {
    std::string text;
    for (int i = 0; i < seconds * 10; ++i) {
      text = install_log();
      if (text.find(line) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return text;
  }

  // Closes the product program's window (a stand-in step that waits for it), once the program
  // has registered it (at most 30 s); false when it never did or the close was not posted.
  bool close_product_window() {
    auto product = platform::windows::find_window("CorvantaWnd", std::nullopt);
    for (int i = 0; i < 300 && !(product && *product); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      product = platform::windows::find_window("CorvantaWnd", std::nullopt);
    }
    return product && *product &&
           platform::windows::post_message((*product)->hwnd, platform::windows::kWmClose);
  }

  // The desktop's clipboard text (xclip, tools/apt-packages.txt).
  std::string clipboard() {
    return tool({"xclip", "-selection", "clipboard", "-out"}).output;
  }
  // Puts `text` on the desktop's clipboard; xclip keeps serving it from a child of its own until
  // another owner takes it or the display ends. The child takes the clipboard a moment after
  // xclip returns: the text is read back until it is there (at most 5 s).
  void set_clipboard(const std::string& text) {
    const std::string file = (machine_.root() / "clipboard.txt").string();
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(knt::test::run_tool_detached(xvfb_.display(),
                                           {"xclip", "-selection", "clipboard", "-in", file}),
              0);
    for (int i = 0; i < 50 && clipboard() != text; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(clipboard(), text);
  }
  // The focused field's whole text, copied out with Ctrl+A and Ctrl+C.
  std::string field_text() {
    keys({"key", "ctrl+a"});
    keys({"key", "ctrl+c"});
    return clipboard();
  }

  // Replaces the focused field's text with `text` as a person types it, and returns what the field
  // then holds. xdotool types a character the keyboard lacks (³) through a key it maps for the
  // moment, and may lose it when the machine is busy: the text is copied out and typed again
  // until the field holds it (three tries).
  std::string type_in_field(const std::string& text) {
    std::string typed;
    for (int attempt = 0; attempt < 3 && typed != text; ++attempt) {
      keys({"key", "ctrl+a"});
      keys({"key", "BackSpace"});
      keys({"type", text});
      typed = field_text();
    }
    return typed;
  }

  knt::test::ToolRun tool(const std::vector<std::string>& args, int limit = 30) {
    return knt::test::run_tool(xvfb_.display(), args, limit);
  }

  knt::test::XvfbDisplay xvfb_;
  double scale_;
  std::string answers_file_;
  std::optional<platform::process::Child> installer_;
  std::string window_;
  uikit::LayoutDocument layout_;
};

}  // namespace knt::e2e
