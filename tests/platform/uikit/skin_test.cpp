// The shipped skin read through the kit: its entries, the layout tree the installer looks up,
// where layout puts the controls at 100 % and 150 %, and the images chosen per scale.
#include <stb_image.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include <gmock/gmock.h>

#include "uikit/image_bounds.h"
#include "uikit/images.h"
#include "uikit/layout.h"
#include "uikit/layout_parser.h"
#include "uikit/window.h"

namespace uikit {
namespace {

using ::testing::ElementsAre;

// The archive path comes from the KNT_SKIN_ARCHIVE build definition. A missing file yields an
// empty string, which the ASSERT after SkinArchive::open then reports.
std::string skin_bytes() {
  std::ifstream in(KNT_SKIN_ARCHIVE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh fixture. Tests that lay out or select tabs change only their own
// document_, never another test's.
class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // bytes_ is a member filled before the archive is opened over a view of it, so the bytes stay
    // alive for as long as skin_.
    bytes_ = skin_bytes();
    auto skin = SkinArchive::open(
        {reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()}, "");
    ASSERT_TRUE(skin) << skin.error().message;
    // skin_ is an optional because a SkinArchive only comes out of open's result; it is moved in
    // once open has succeeded.
    skin_.emplace(std::move(*skin));
    auto document = parse_layout(*skin_, "Layout/Layout.xml");
    ASSERT_TRUE(document) << document.error().message;
    document_ = std::move(*document);
  }
  // Returns nullptr for a name the tree lacks; the test of the installer's names relies on this.
  Control* find(const char* name) { return document_.root->find(name); }

  std::string bytes_;
  std::optional<SkinArchive> skin_;
  LayoutDocument document_;
};

// Each raster image has five entries: the empty suffix is the 100 % one, and @125 through @200 are
// the scaled ones. The directory entries "Image/" and "Layout/" are checked as entries too.
TEST_F(SkinTest, HoldsEveryEntryAtEveryScale) {
  for (const char* name : {"BkViewInit", "InstallBk0", "BkViewComplete", "logo"}) {
    for (const char* suffix : {"", "@125", "@150", "@175", "@200"}) {
      EXPECT_TRUE(skin_->contains(std::string("Image/") + name + suffix + ".png")) << name << suffix;
    }
  }
  for (const char* entry : {"font.xml", "Layout/Layout.xml", "Image/BtnInstall.svg",
                            "Image/CheckLicence.svg", "Image/BkPath.svg", "Image/BtnSelectPath.svg",
                            "Image/BtnMin.svg", "Image/BtnClose.svg", "Image/ProgressBk.svg",
                            "Image/ProgressFore.svg", "Image/", "Layout/"}) {
    EXPECT_TRUE(skin_->contains(entry)) << entry;
  }
}

// At scale 1.0 an SVG comes out at its own size and a PNG at its file's size, e.g. BkViewInit at
// the window's 600 x 460.
TEST_F(SkinTest, SpritesHaveTheirSizes) {
  ImageStore images(&*skin_);
  const struct {
    const char* file;
    int width, height;
  } sprites[] = {{"Image/BtnInstall.svg", 864, 36},  {"Image/CheckLicence.svg", 84, 14},
                 {"Image/BkPath.svg", 999, 32},      {"Image/BtnSelectPath.svg", 152, 34},
                 {"Image/BtnMin.svg", 16, 16},       {"Image/BtnClose.svg", 16, 16},
                 {"Image/ProgressBk.svg", 490, 6},   {"Image/ProgressFore.svg", 403, 6},
                 {"Image/BkViewInit.png", 600, 460}, {"Image/logo.png", 100, 24}};
  for (const auto& s : sprites) {
    auto image = images.get(s.file, 1.0);
    ASSERT_TRUE(image) << s.file;
    EXPECT_EQ(image->width(), s.width) << s.file;
    EXPECT_EQ(image->height(), s.height) << s.file;
  }
}

TEST_F(SkinTest, ScaledViewsUseTheirVariants) {
  ImageStore images(&*skin_);
  // A scale of 1.5 picks the @150 entry, and 1.0 keeps the plain name.
  EXPECT_EQ(images.entry_used("Image/BkViewInit.png", 1.5), "Image/BkViewInit@150.png");
  EXPECT_EQ(images.entry_used("Image/logo.png", 1.75), "Image/logo@175.png");
  EXPECT_EQ(images.entry_used("Image/logo.png", 1.0), "Image/logo.png");
  auto background = images.get("Image/BkViewInit.png", 1.5);
  ASSERT_TRUE(background);
  // The @150 background is 600 × 1.5 = 900 wide.
  EXPECT_EQ(background->width(), 900);
  // An SVG sprite is drawn at the scale itself.
  auto sprite = images.get("Image/BtnInstall.svg", 2.0);
  ASSERT_TRUE(sprite);
  // BtnInstall's 864 × 2 = 1728.
  EXPECT_EQ(sprite->width(), 1728);
}

// Every image the layout names.
constexpr const char* kFiles[] = {"Image/BkViewInit.png", "Image/InstallBk0.png",
                                  "Image/BkViewComplete.png", "Image/logo.png",
                                  "Image/BtnInstall.svg",  "Image/CheckLicence.svg",
                                  "Image/BkPath.svg",      "Image/BtnSelectPath.svg",
                                  "Image/BtnMin.svg",      "Image/BtnClose.svg",
                                  "Image/ProgressBk.svg",  "Image/ProgressFore.svg"};

TEST_F(SkinTest, EveryImageAtEveryScaleFitsInOneWindowsBudget) {
  // At 200 % the skin takes a small part of the budget ...
  ImageStore at_200(&*skin_);
  for (const char* file : kFiles) EXPECT_TRUE(at_200.get(file, 2.0)) << file;
  // The whole skin at 200 % must fit in under a quarter of kMaxDecodedBytes.
  EXPECT_LT(at_200.decoded_bytes(), kMaxDecodedBytes / 4);
  // ... and a window moved through every scale still has every image.
  ImageStore every_scale(&*skin_);
  // One store serves all five scales in turn. Every get must succeed, so the budget cannot be
  // exhausted by images decoded at earlier scales.
  for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
    for (const char* file : kFiles) {
      EXPECT_TRUE(every_scale.get(file, scale)) << file << " " << scale;
    }
  }
}

// 2.125 and 2.75 have no PNG variant, and BtnInstall at 2.75 is 864 × 2.75 = 2376 pixels wide. The
// moved store must count exactly what a fresh store counts at 2.75, so images decoded at the
// earlier scales no longer count.
TEST_F(SkinTest, AStoreMovedFromScaleToScaleCountsOnlyTheScaleItDraws) {
  // A window moved from 100 % to 212 % to 275 % (where the 2,000-pixel sprites take most).
  ImageStore moved(&*skin_);
  for (const double scale : {1.0, 2.125, 2.75}) {
    for (const char* file : kFiles) EXPECT_TRUE(moved.get(file, scale)) << file << " " << scale;
  }
  ImageStore fresh(&*skin_);
  for (const char* file : kFiles) EXPECT_TRUE(fresh.get(file, 2.75)) << file;
  EXPECT_EQ(moved.decoded_bytes(), fresh.decoded_bytes());
}

TEST_F(SkinTest, EveryPngOfTheSkinDecodesAsStbImageDecodesIt) {
  for (const char* name : {"BkViewInit", "InstallBk0", "BkViewComplete", "logo"}) {
    for (const char* suffix : {"", "@125", "@150", "@175", "@200"}) {
      const std::string file = std::string("Image/") + name + suffix + ".png";
      const std::optional<std::string> png = skin_->read(file);
      ASSERT_TRUE(png) << file;
      int width = 0, height = 0, channels = 0;
      // Asking for 4 channels makes stb_image return packed RGBA bytes whatever the PNG holds. The
      // unique_ptr frees that buffer even when a later ASSERT returns early.
      const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> expected(
          stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png->data()),
                                static_cast<int>(png->size()), &width, &height, &channels, 4),
          &stbi_image_free);
      ASSERT_TRUE(expected) << file;
      const std::optional<RgbaImage> decoded = decode_rgba(*png);
      ASSERT_TRUE(decoded) << file;
      // The sizes are asserted before comparing, so std::equal reads width × height × 4 bytes that
      // both buffers hold.
      ASSERT_EQ(decoded->width, width) << file;
      ASSERT_EQ(decoded->height, height) << file;
      EXPECT_TRUE(std::equal(decoded->pixels.get(),
                             decoded->pixels.get() + static_cast<size_t>(width) * height * 4,
                             expected.get()))
          << file;
    }
  }
}

TEST_F(SkinTest, TheLayoutTreeHasTheNamesAndKindsTheInstallerLooksUp) {
  const struct {
    const char* name;
    Kind kind;
  } controls[] = {{"TabMain", Kind::TabLayout},         {"VertInitView", Kind::VerticalLayout},
                  {"VertInstallView", Kind::VerticalLayout},
                  {"VertCompleteView", Kind::VerticalLayout},
                  {"HorizCaptionBtn", Kind::HorizontalLayout}, {"BtnInstall", Kind::Button},
                  {"EditInstallPath", Kind::RichEdit},   {"CheckLicence", Kind::Option},
                  {"ProgressInstall", Kind::Progress},   {"LabelInstallValue", Kind::Label},
                  {"BtnStart", Kind::Button},            {"minbtn", Kind::Button},
                  {"BtnClose", Kind::Button},            {"BtnSelectPath", Kind::Button}};
  for (const auto& c : controls) {
    Control* control = find(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_TRUE(control->is(c.kind)) << c.name;
  }
  // These two names must be absent from the tree, and find returns nullptr for them.
  EXPECT_EQ(find("CheckDesktopLaunch"), nullptr);
  EXPECT_EQ(find("HorizNumber"), nullptr);
  EXPECT_EQ(find("EditInstallPath")->user_data(), "InstallPath");
  EXPECT_EQ(find("EditInstallPath")->text(), "$global_install_path$");
  EXPECT_EQ(find("VertInstallView")->tag(), 2000);
  std::vector<std::string> option_data;
  for (Control* option : find("VertInitView")->find_all_of_class("Option")) {
    option_data.push_back(option->user_data());
  }
  // ElementsAre checks both count and order, so the three options must appear in this order in the
  // init view's tree.
  EXPECT_THAT(option_data,
              ElementsAre("LicenceChk", "ShouldStartWithWindowsChk", "StartMenuShortcutChk"));
  EXPECT_EQ(document_.window.width, 600);
  EXPECT_EQ(document_.window.height, 460);
  EXPECT_EQ(document_.window.caption, (Rect{0, 0, 0, 66}));
  EXPECT_EQ(document_.fonts.size(), 19u);
  // `at` fails loudly if index 17 is missing, rather than reading past the font list.
  EXPECT_EQ(document_.fonts.at(17).size, 12);
  EXPECT_TRUE(document_.fonts.at(17).underline);
  EXPECT_EQ(document_.fonts.at(0).face, "微软雅黑");
}

// The 150 % rects are the 100 % ones multiplied by 1.5 with fractions dropped. For example,
// progress {55,326,545,332} becomes {82.5,489,817.5,498}, which gives {82,489,817,498}.
TEST_F(SkinTest, LayoutPlacesControlsAtEveryScale) {
  const struct {
    double scale;
    Rect install, progress, close;
  } cases[] = {
      {1.0, {194, 262, 406, 298}, {55, 326, 545, 332}, {568, 10, 584, 26}},
      {1.5, {291, 393, 609, 447}, {82, 489, 817, 498}, {852, 15, 876, 39}},
  };
  for (const auto& c : cases) {
    layout_document(document_, c.scale);
    EXPECT_EQ(find("BtnInstall")->rect(), c.install) << c.scale;
    EXPECT_EQ(find("BtnClose")->rect(), c.close) << c.scale;
    // The install view is not selected: its controls take no place.
    EXPECT_TRUE(find("ProgressInstall")->rect().empty());
    // The progress bar lies in the install view, so that view is selected and laid out again
    // before its rect is read.
    static_cast<TabLayout*>(find("TabMain"))->select_item(find("VertInstallView"));
    layout_document(document_, c.scale);
    EXPECT_EQ(find("ProgressInstall")->rect(), c.progress) << c.scale;
    // Selecting index 0 restores the first view, so the next scale starts from the same tab.
    static_cast<TabLayout*>(find("TabMain"))->select_index(0);
  }
}

TEST(DpiTest, RoundsDownToTheKitsSteps) {
  const struct {
    int dpi, step;
  } cases[] = {{72, 72}, {96, 96}, {110, 96}, {120, 120}, {143, 120}, {144, 144},
               {160, 144}, {168, 168}, {191, 168}, {192, 192}, {288, 192}};
  // The DPI rounds down to the largest step not above it. So 110 becomes 96, 143 becomes 120, and
  // 288 stays at 192 because there is no larger step.
  for (const auto& c : cases) EXPECT_EQ(round_dpi(c.dpi), c.step) << c.dpi;
}

TEST(ImageSpecTest, ReadsFileAndRectanglesAndPicksTheScaledSource) {
  const ImageRef image_ref = parse_image_ref(
      "file='Image/CheckLicence.svg' source='14,0,28,14' source125='1,2,3,4' dest='0,2,14,16'");
  EXPECT_EQ(image_ref.file, "Image/CheckLicence.svg");
  // source_for uses source125 only at 1.25. At 1.75 there is no source175, so it falls back to the
  // plain source.
  EXPECT_EQ(image_ref.source_for(1.0), (Rect{14, 0, 28, 14}));
  EXPECT_EQ(image_ref.source_for(1.25), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(image_ref.source_for(1.75), (Rect{14, 0, 28, 14}));
  EXPECT_EQ(image_ref.dest, (Rect{0, 2, 14, 16}));
  // A value with no key='...' pairs is read as the file name alone.
  EXPECT_EQ(parse_image_ref("Image/BtnMin.svg").file, "Image/BtnMin.svg");
  // The scale's percentage goes in before the extension, as "@125".
  EXPECT_EQ(scaled_image_name("Image/logo.png", 1.25), "Image/logo@125.png");
}

TEST(ControlTest, OptionsNotifyOnlyOnAChangeAndSettersRepaintOnlyThen) {
  struct Host final : ControlHost {
    // invalidate and relayout both count as a paint, so `paints` counts either kind of redraw
    // request.
    void invalidate() override { ++paints; }
    void relayout() override { ++paints; }
    void notify(Control& c, std::string_view type, uint64_t) override {
      seen.push_back(c.name() + ":" + std::string(type));
    }
    void start_timer(Control&, uint32_t, uint32_t) override {}
    void kill_timer(Control&, uint32_t) override {}
    void focus(Control*) override {}
    int paints = 0;
    std::vector<std::string> seen;
  } host;
  Option option;
  option.set_name("CheckLicence");
  option.set_host(&host);
  option.set_selected(false);
  // Setting an unselected option to unselected is no change, so nothing is repainted.
  EXPECT_EQ(host.paints, 0);
  option.activate();
  option.set_selected(false, false);
  // activate notifies selectchanged before click. The second `false` in set_selected(false, false)
  // keeps that change from notifying, which is why only two events are seen.
  EXPECT_THAT(host.seen, ElementsAre("CheckLicence:selectchanged", "CheckLicence:click"));
  option.set_text("same");
  const int paints = host.paints;
  option.set_text("same");
  // Setting the same text again requests no repaint.
  EXPECT_EQ(host.paints, paints);
}

}  // namespace
}  // namespace uikit
