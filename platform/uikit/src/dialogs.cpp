#include "uikit/dialogs.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "folder_list.h"
#include "loop_tasks.h"
#include "platform/env.h"
#include "uikit/box_layout.h"
#include "uikit/window.h"
#include "window_registry.h"

namespace uikit {
namespace {

namespace dialogs = platform::dialogs;

std::string escape_xml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r': break;
      case '\n': out += "&#10;"; break;
      default: out += c;
    }
  }
  return out;
}

struct ButtonSpec {
  int id;
  const char* text;
};

std::vector<ButtonSpec> buttons_of(uint32_t flags) {
  switch (flags & 0xF) {
    case dialogs::kMbOkCancel: return {{dialogs::kIdOk, "确定"}, {dialogs::kIdCancel, "取消"}};
    case dialogs::kMbAbortRetryIgnore:
      return {{dialogs::kIdAbort, "中止"}, {dialogs::kIdRetry, "重试"}, {dialogs::kIdIgnore, "忽略"}};
    case dialogs::kMbYesNoCancel:
      return {{dialogs::kIdYes, "是"}, {dialogs::kIdNo, "否"}, {dialogs::kIdCancel, "取消"}};
    case dialogs::kMbYesNo: return {{dialogs::kIdYes, "是"}, {dialogs::kIdNo, "否"}};
    case dialogs::kMbRetryCancel: return {{dialogs::kIdRetry, "重试"}, {dialogs::kIdCancel, "取消"}};
    case dialogs::kMbCancelTryContinue:
      return {{dialogs::kIdCancel, "取消"}, {dialogs::kIdTryAgain, "重试"}, {dialogs::kIdContinue, "继续"}};
    default: return {{dialogs::kIdOk, "确定"}};
  }
}

// The icon as a coloured disc with a sign.
std::pair<const char*, const char*> icon_of(uint32_t flags) {
  switch (flags & 0xF0) {
    case dialogs::kMbIconError: return {"#FFE5484D", "×"};
    case dialogs::kMbIconQuestion: return {"#FF3643FF", "?"};
    case dialogs::kMbIconWarning: return {"#FFF59E0B", "!"};
    case dialogs::kMbIconInformation: return {"#FF3B82F6", "i"};
    default: return {nullptr, nullptr};
  }
}

constexpr const char* kFonts = R"(<Font id="0" name="微软雅黑" size="13" default="true"/>
<Font id="1" name="微软雅黑" size="14" bold="true"/>
<Font id="2" name="微软雅黑" size="22" bold="true"/>)";

std::string caption_bar(std::string_view caption) {
  return fmt::format(
      R"(<HorizontalLayout height="36" bkcolor="#FFF3F5FA"><Label text="{}" font="1" align="left" textpadding="16,0,0,0" textcolor="#FF1F2937"/></HorizontalLayout>)",
      escape_xml(caption));
}

// How a push button of a box looks: the default one, the button that Return presses, is filled
// in the primary colour, as Windows draws its default push button apart from the others.
struct ButtonLook {
  const char* fill;
  const char* text;
  const char* border;
};
constexpr ButtonLook kDefaultLook{"#FF3643FF", "#FFFFFFFF", "0"};
constexpr ButtonLook kPlainLook{"#FFFFFFFF", "#FF1F2937", "1"};

void apply_look(Control& button, const ButtonLook& look) {
  button.set_attribute("bkcolor", look.fill);
  button.set_attribute("textcolor", look.text);
  button.set_attribute("bordersize", look.border);
  button.invalidate();
}

// A push button as it first shows; the box moves the default look with the focus.
std::string button_xml(const std::string& name, std::string_view text, const ButtonLook& look) {
  return fmt::format(
      R"(<Button name="{}" text="{}" width="{}" height="{}" padding="{},0,0,0" borderround="4" bkcolor="{}" textcolor="{}" bordercolor="#FFB8C2D6" bordersize="{}" TabSuppot="true"/>)",
      name, escape_xml(text), box_metrics::kButtonWidth, box_metrics::kButtonHeight,
      box_metrics::kButtonGap, look.fill, look.text, look.border);
}

std::string rect_text(const Rect& r) {
  return fmt::format("{},{},{},{}", r.left, r.top, r.right, r.bottom);
}

// A box of the kit: it belongs to the window it opens over (a box over a box to that box), takes
// its display scale (or its screen's) and opens centred on it, inside the screen's work area.
class BoxWindow final : public WindowBase {
 public:
  std::string_view window_class_name() const override { return "#32770"; }
  std::string_view skin_file() const override { return ""; }
  void init_window() override {
    const WindowBase* owner = detail::owner_of(*this);
    if (owner) set_modal_owner(*owner);
    set_dpi(owner ? static_cast<int>(std::lround(owner->scale() * 96)) : round_dpi(monitor_dpi()));
    if (arrange_) arrange_(*this);
    center_on(owner ? owner->screen_rect() : work_area());
  }
  void on_notify(const Notification& n) override {
    if (!n.sender) return;
    if (n.type == "dblclick") {
      if (on_double_click_) on_double_click_(*n.sender);
      return;
    }
    if (n.type != "click") return;
    if (on_click_ && on_click_(*n.sender)) return;
    result = parse_int(n.sender->user_data()).value_or(0);
    close(0);
  }
  // As a dialog on Windows: Escape answers the box's cancel (when it has one), the arrow keys
  // move the focus through the buttons, Return presses the focused button, or the default
  // button when the focus is on no button.
  bool on_key(int32_t keycode) override {
    if (on_key_ && on_key_(keycode)) return true;
    if (keycode == SDLK_ESCAPE) {
      escape();
      return true;
    }
    if (keycode == SDLK_LEFT || keycode == SDLK_UP) return focus_next_button(-1);
    if (keycode == SDLK_RIGHT || keycode == SDLK_DOWN) return focus_next_button(1);
    if (keycode != SDLK_RETURN && keycode != SDLK_KP_ENTER) return false;
    if (Control* pressed = return_button()) pressed->activate();
    return true;
  }
  // The button that Return presses: the focused one, or the box's default button when the focus
  // is on no button.
  Control* return_button() const {
    Control* focused = focused_control();
    return focused && focused->is(Kind::Button) ? focused : default_button_;
  }
  // As on Windows, a push button that takes the focus becomes the default one, and the box's
  // default button is again once the focus leaves the push buttons: the default look always
  // marks the button that Return presses.
  void focus(Control* control) override {
    WindowBase::focus(control);
    show_default_look();
  }
  void show_default_look() {
    const Control* pressed = return_button();
    for (Control* button : push_buttons_) {
      apply_look(*button, button == pressed ? kDefaultLook : kPlainLook);
    }
  }
  void on_wheel(int notches) override {
    if (on_wheel_) on_wheel_(notches);
  }
  // As in Windows' message box, Left and Up go to the previous button, Right and Down to the
  // next, wrapping at either end; false when the focus is on none of the buttons.
  bool focus_next_button(int step) {
    const auto at = std::find(buttons_.begin(), buttons_.end(), focused_control());
    if (at == buttons_.end()) return false;
    const auto count = static_cast<long>(buttons_.size());
    const long next = ((at - buttons_.begin()) + step + count) % count;
    focus(buttons_[static_cast<size_t>(next)]);
    return true;
  }
  // A user's close of the box, or of its owner while the box runs, answers as Escape does; a box
  // without a cancel stays, as Windows offers no close for it.
  void on_close_request() override { escape(); }
  // The system ends the program: the box goes, whatever buttons it has, with the answer of its
  // cancel, or of a box closed without a button.
  void on_end_request() override {
    result = escape_result_.value_or(0);
    close(0);
  }
  void escape() {
    if (!escape_result_) return;
    result = *escape_result_;
    close(0);
  }
  // Sizes the box once its scale is known, before it is placed and shown.
  std::function<void(BoxWindow&)> arrange_;
  std::function<bool(Control&)> on_click_;
  std::function<void(Control&)> on_double_click_;
  std::function<bool(int32_t)> on_key_;
  std::function<void(int)> on_wheel_;
  Control* default_button_ = nullptr;
  // The buttons that the arrow keys move through, in their order on the screen.
  std::vector<Control*> buttons_;
  // The box's push buttons, one of which has the default look.
  std::vector<Control*> push_buttons_;
  // What Escape answers; nothing for a box without a cancel.
  std::optional<int> escape_result_;
  int result = 0;
};

// Escape answers Cancel in a box that has it, OK in a box with OK alone, and nothing otherwise.
std::optional<int> escape_result_of(const std::vector<ButtonSpec>& buttons) {
  for (const ButtonSpec& b : buttons) {
    if (b.id == dialogs::kIdCancel) return dialogs::kIdCancel;
  }
  if (buttons.size() == 1 && buttons[0].id == dialogs::kIdOk) return dialogs::kIdOk;
  return std::nullopt;
}

bool answered_from_file() {
  const auto file = platform::env::get(dialogs::kAnswersVariable);
  return file && !file->empty();
}

// Keeps a box on the screen for a moment before the answers file answers it, so that it is seen.
void show_briefly(BoxWindow& box) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (box.alive() && std::chrono::steady_clock::now() < until) {
    box.update_now();
    SDL_PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string parent_folder(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 3 && f.ends_with("\\")) f.pop_back();
  const size_t slash = f.find_last_of('\\');
  if (slash == std::string::npos) return f;
  if (slash == 2) return f.substr(0, 3);
  return f.substr(0, slash);
}

// The answer of a box closed without a button: OK for a box with OK only, else Cancel.
int closed_box_answer(uint32_t flags) {
  return (flags & 0xF) == dialogs::kMbOk ? dialogs::kIdOk : dialogs::kIdCancel;
}

class WindowDialogProvider final : public dialogs::Provider {
 public:
  WindowDialogProvider() : ui_thread_(std::this_thread::get_id()) {}

  int message_box(std::string_view text, std::string_view caption, uint32_t flags) override {
    if (std::this_thread::get_id() == ui_thread_) return show_message_box(text, caption, flags);
    int answer = closed_box_answer(flags);
    (void)detail::run_on_loop([&] { answer = show_message_box(text, caption, flags); });
    return answer;
  }

  std::optional<std::string> pick_folder(std::string_view title,
                                         std::string_view initial_folder) override {
    if (std::this_thread::get_id() == ui_thread_) return show_folder_picker(title, initial_folder);
    std::optional<std::string> chosen;
    (void)detail::run_on_loop([&] { chosen = show_folder_picker(title, initial_folder); });
    return chosen;
  }

 private:
  std::thread::id ui_thread_;
};

}  // namespace

int show_message_box(std::string_view text, std::string_view caption, uint32_t flags) {
  namespace m = box_metrics;
  const auto buttons = buttons_of(flags);
  const auto [color, sign] = icon_of(flags);
  const size_t default_button = std::min<size_t>((flags >> 8) & 0xF, buttons.size() - 1);
  std::string row;
  for (size_t i = 0; i < buttons.size(); ++i) {
    row += button_xml(fmt::format("button{}", i), buttons[i].text,
                      i == default_button ? kDefaultLook : kPlainLook);
  }
  std::string icon;
  if (color) {
    icon = fmt::format(
        R"(<VerticalLayout width="{}"><Label width="{}" height="{}" padding="{},{},0,0" bkcolor="{}" borderround="{}" text="{}" font="2" textcolor="#FFFFFFFF"/></VerticalLayout>)",
        m::kIconLeft + m::kIconSize, m::kIconSize, m::kIconSize, m::kIconLeft, m::kIconTop, color,
        m::kIconSize / 2, sign);
  }
  const std::string xml = fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?><Window size="{},{}" caption="0,0,0,{}">{}
<VerticalLayout bkcolor="#FFFFFFFF" bordercolor="#FFB8C2D6" bordersize="1">{}
<HorizontalLayout>{}<Label name="text" text="{}" multiline="true" align="left" textpadding="{}" textcolor="#FF1F2937"/></HorizontalLayout>
<HorizontalLayout height="{}" inset="{}"><Control/>{}</HorizontalLayout>
</VerticalLayout></Window>)",
      m::kMinWidth, m::kCaptionHeight + m::kButtonRowHeight, m::kCaptionHeight, kFonts,
      caption_bar(caption), icon, escape_xml(text), rect_text(m::kTextPadding),
      m::kButtonRowHeight, rect_text(m::kButtonRowInset), row);
  std::string shown(text);
  std::erase(shown, '\r');
  const BoxParts parts{.icon = color != nullptr, .buttons = static_cast<int>(buttons.size())};
  auto document = parse_layout_text(xml, nullptr);
  BoxWindow box;
  box.arrange_ = [&](BoxWindow& self) {
    const Size size = message_box_size(
        [&](int wrap) { return self.text_size(shown, -1, wrap); }, parts, self.scale(),
        self.work_area());
    self.resize(size.width, size.height);
  };
  if (!document || !box.create_from_document(std::move(*document), caption)) {
    return dialogs::windowless_provider().message_box(text, caption, flags);
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (Control* b = box.find_control(fmt::format("button{}", i))) {
      b->set_attribute("userdata", std::to_string(buttons[i].id));
      box.buttons_.push_back(b);
    }
  }
  box.push_buttons_ = box.buttons_;
  // The default button has the focus, so Return answers the box as on Windows.
  box.default_button_ = box.find_control(fmt::format("button{}", default_button));
  box.focus(box.default_button_);
  box.escape_result_ = escape_result_of(buttons);
  box.bring_to_front();
  if (answered_from_file()) {
    show_briefly(box);
    const int answer = dialogs::windowless_provider().message_box(text, caption, flags);
    box.close(0);
    box.update_now();
    detail::run_modal(box);
    return answer;
  }
  detail::run_modal(box);
  return box.result ? box.result : closed_box_answer(flags);
}

std::optional<std::string> show_folder_picker(std::string_view title,
                                              std::string_view initial_folder) {
  const std::string shown_title = title.empty() ? "选择文件夹" : std::string(title);
  const std::string xml = fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?><Window size="460,420" caption="0,0,0,36">{}
<VerticalLayout bkcolor="#FFFFFFFF" bordercolor="#FFB8C2D6" bordersize="1">{}
<HorizontalLayout height="44" inset="16,8,16,6">
<RichEdit name="path" text="{}" textcolor="#FF1F2937" align="left" textpadding="8,0,8,0" bordercolor="#FFB8C2D6" bordersize="1" TabSuppot="true"/>
</HorizontalLayout>
<HorizontalLayout name="list" inset="16,4,16,24"/>
<HorizontalLayout height="52" inset="16,8,16,14">{}<Control/>{}{}</HorizontalLayout>
</VerticalLayout></Window>)",
      kFonts, caption_bar(shown_title), escape_xml(initial_folder),
      button_xml("up", "上一级", kPlainLook), button_xml("ok", "确定", kDefaultLook),
      button_xml("cancel", "取消", kPlainLook));
  auto document = parse_layout_text(xml, nullptr);
  BoxWindow box;
  if (!document || !box.create_from_document(std::move(*document), shown_title)) {
    return dialogs::windowless_provider().pick_folder(title, initial_folder);
  }
  Control* path = box.find_control("path");
  FolderList folders(*box.find_control("list"));
  std::optional<std::string> chosen;
  // The path field names what OK chooses: the listed folder, or the entry selected in it.
  const auto open = [&](const std::string& folder) {
    folders.show(folder);
    path->set_text(folder);
  };
  const auto follow_selection = [&] {
    if (auto selected = folders.selected_path()) path->set_text(*selected);
  };
  open(std::string(initial_folder));
  box.on_click_ = [&](Control& sender) {
    const std::string& name = sender.name();
    if (name == "ok") chosen = path->text();
    if (name == "up") {
      open(parent_folder(folders.folder()));
      return true;
    }
    if (folders.click(sender)) {
      box.focus(nullptr);
      follow_selection();
      return true;
    }
    box.close(0);
    return true;
  };
  box.on_double_click_ = [&](Control& sender) {
    if (auto entry = folders.entry_path(sender)) open(*entry);
  };
  box.on_key_ = [&](int32_t keycode) {
    // The keys move the caret while the path field has the focus; the list's keys serve the list
    // otherwise. As in Windows' folder browser, the list then takes the focus from a button
    // clicked before (上一级), so that Return chooses the selected folder with the default button.
    if (box.focused_control() == path) return false;
    if (!folders.key(keycode)) return false;
    box.focus(nullptr);
    follow_selection();
    return true;
  };
  box.on_wheel_ = [&](int notches) { folders.wheel(notches); };
  box.default_button_ = box.find_control("ok");
  for (const char* name : {"up", "ok", "cancel"}) {
    if (Control* button = box.find_control(name)) box.push_buttons_.push_back(button);
  }
  box.escape_result_ = dialogs::kIdCancel;
  box.bring_to_front();
  if (answered_from_file()) {
    show_briefly(box);
    chosen = dialogs::windowless_provider().pick_folder(title, initial_folder);
    box.close(0);
    detail::run_modal(box);
    return chosen;
  }
  detail::run_modal(box);
  return chosen;
}

void install_window_dialogs() { dialogs::set_provider(std::make_shared<WindowDialogProvider>()); }

}  // namespace uikit
