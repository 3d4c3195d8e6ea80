// Icon group directories as the program's resources hold them, and the size a window takes.
#include <gmock/gmock.h>

#include "platform/errors.h"
#include "uikit/icon_resource.h"

namespace uikit {
namespace {

// A directory with one entry a (width, id); a width of 256 is written as 0.
std::vector<uint8_t> group(std::initializer_list<std::pair<int, int>> images) {
  // The header holds a reserved 0, type 1 for icons, and the entry count in its low byte. Each
  // entry is 14 bytes: width, height, colour count, reserved, planes 1, bit count 32, a size of
  // 0x10 bytes, and the 16-bit id.
  std::vector<uint8_t> out = {0, 0, 1, 0, static_cast<uint8_t>(images.size()), 0};
  for (auto [width, id] : images) {
    const auto w = static_cast<uint8_t>(width == 256 ? 0 : width);
    out.insert(out.end(), {w, w, 0, 0, 1, 0, 32, 0, 0x10, 0, 0, 0, static_cast<uint8_t>(id), 0});
  }
  return out;
}

TEST(IconResourceTest, ReadsEveryEntryWithItsSizeAndId) {
  auto entries = parse_icon_group(group({{16, 1}, {32, 2}, {256, 6}}));
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].width, 16);
  EXPECT_EQ((*entries)[1].id, 2);
  // A width byte of 0 is read back as 256, for the height as well as the width.
  EXPECT_EQ((*entries)[2].width, 256);
  EXPECT_EQ((*entries)[2].height, 256);
}

// Four inputs are refused: an empty buffer, a header cut to three bytes, a directory missing the
// last byte of its id, and type 2 in place of the icon type.
TEST(IconResourceTest, RefusesWhatIsNoDirectoryOrIsCutShort) {
  std::vector<uint8_t> cut = group({{16, 1}, {32, 2}});
  cut.pop_back();
  std::vector<uint8_t> cursor = group({{16, 1}});
  cursor[2] = 2;
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 0, 1}, cut, cursor}) {
    EXPECT_EQ(parse_icon_group(bytes).code(), platform::win32::kInvalidData);
  }
}

TEST(IconResourceTest, TakesTheSmallestImageAtLeastAsLargeElseTheLargest) {
  const auto entries = *parse_icon_group(group({{16, 1}, {24, 2}, {32, 3}, {48, 4}, {256, 6}}));
  const struct {
    int size, id;
  } cases[] = {{16, 1}, {20, 2}, {32, 3}, {40, 4}, {64, 6}, {300, 6}};
  for (const auto& c : cases) {
    const IconEntry* best = best_icon(entries, c.size);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->id, c.id) << c.size;
  }
  EXPECT_EQ(best_icon({}, 32), nullptr);
  // The large size is 32 scaled and the small size 16 scaled, so a scale of 1.5 gives 24.
  EXPECT_EQ(large_icon_size(1.0), 32);
  EXPECT_EQ(small_icon_size(1.5), 24);
  EXPECT_EQ(large_icon_size(2.0), 64);
}

}  // namespace
}  // namespace uikit
