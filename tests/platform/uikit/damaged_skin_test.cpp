// A damaged skin ends in an error, never in a stack overflow or a huge allocation: includes that
// include themselves or nest too deep, elements nested past the bound, entries whose data
// disagrees with their declared size.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/zip_fixtures.h"
#include "uikit/layout_parser.h"
#include "uikit/skin_archive.h"
#include "skin_bytes.h"

namespace uikit {
namespace {

using Entries = SkinEntries;

std::string parse_error(const Entries& entries) {
  const std::string bytes = make_skin(entries);
  auto skin = open_skin(bytes);
  if (!skin) return "open: " + skin.error().message;
  auto document = parse_layout(*skin, "Layout/Layout.xml");
  return document ? std::string("parsed") : document.error().message;
}

std::string window_including(const std::string& source) {
  return "<Window><VerticalLayout><Include source=\"" + source + "\"/></VerticalLayout></Window>";
}

TEST(DamagedSkinTest, IncludesThatLoopOrNestTooDeepAreRefused) {
  Entries chain = {{"Layout/Layout.xml", window_including("Layout/i0.xml")}};
  for (int i = 0; i < 40; ++i) {
    chain.emplace_back("Layout/i" + std::to_string(i) + ".xml",
                       "<Part><Include source=\"Layout/i" + std::to_string(i + 1) + ".xml\"/></Part>");
  }
  const struct {
    const char* what;
    Entries entries;
    std::string error;
  } cases[] = {
      {"itself",
       {{"Layout/Layout.xml", window_including("Layout/a.xml")},
        {"Layout/a.xml", "<Part><Include source=\"Layout/a.xml\"/></Part>"}},
       "layout: include Layout/a.xml includes itself"},
      {"through another, spelled otherwise",
       {{"Layout/Layout.xml", window_including("Layout/a.xml")},
        {"Layout/a.xml", "<Part><Include source=\"Layout/b.xml\"/></Part>"},
        {"Layout/b.xml", "<Part><Include source=\"LAYOUT/A.XML\"/></Part>"}},
       "layout: include LAYOUT/A.XML includes itself"},
      {"40 deep", chain, "layout: includes nest too deep at Layout/i16.xml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.entries), c.error) << c.what;
  }
}

// A few kilobytes of skin whose files each include the next four times, within the depth bound:
// unbounded, reading it would take 4^15 include reads; bounded, it fails at once.
TEST(DamagedSkinTest, IncludesRepeatedPastTheBoundAreRefused) {
  constexpr int kFiles = 16;
  Entries skin = {{"Layout/Layout.xml", window_including("Layout/r0.xml")}};
  for (int i = 0; i + 1 < kFiles; ++i) {
    const std::string include = "<Include source=\"Layout/r" + std::to_string(i + 1) + ".xml\"/>";
    skin.emplace_back("Layout/r" + std::to_string(i) + ".xml",
                      "<Part>" + include + include + include + include + "</Part>");
  }
  skin.emplace_back("Layout/r" + std::to_string(kFiles - 1) + ".xml", "<Part/>");
  EXPECT_LT(make_skin(skin).size(), 4096u);
  const std::string error = parse_error(skin);
  EXPECT_TRUE(error.starts_with("layout: too many includes at Layout/r")) << error;

  // A skin that includes one file a few times over still reads.
  Entries fonts = {{"Layout/Layout.xml",
                    "<Window><Include source=\"f.xml\"/><Include source=\"f.xml\"/>"
                    "<VerticalLayout/></Window>"},
                   {"f.xml", "<Part><Font id=\"1\" name=\"Sans\" size=\"12\"/></Part>"}};
  EXPECT_EQ(parse_error(fonts), "parsed");
}

TEST(DamagedSkinTest, ElementsNestedPastTheBoundAreRefused) {
  const auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<VerticalLayout>";
    for (int i = 0; i < depth; ++i) xml += "</VerticalLayout>";
    return xml;
  };
  EXPECT_EQ(parse_error({{"Layout/Layout.xml", "<Window>" + nested(200) + "</Window>"}}), "parsed");
  EXPECT_EQ(parse_error({{"Layout/Layout.xml", "<Window>" + nested(200'000) + "</Window>"}}),
            "layout: elements nest too deep");
  // The bound counts the elements around an include too.
  EXPECT_EQ(parse_error({{"Layout/Layout.xml", "<Window><Include source=\"Layout/deep.xml\"/></Window>"},
                         {"Layout/deep.xml", "<Part>" + nested(300) + "</Part>"}}),
            "layout: elements nest too deep");
}

// Sets the uncompressed size the archive's entries (or only the one named `only`) declare in both
// their headers.
void declare_size(std::string& bytes, uint32_t size, std::string_view only = {}) {
  const auto little = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<size_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
  };
  for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
    const std::string_view tag(bytes.data() + at, 4);
    const bool local = tag == "PK\x03\x04";
    const size_t field = local ? 22 : tag == "PK\x01\x02" ? 24 : 0;
    if (field == 0) continue;
    const size_t name_at = local ? at + 30 : at + 46;
    const size_t name_size = little(local ? at + 26 : at + 28);
    if (!only.empty() && std::string_view(bytes).substr(name_at, name_size) != only) continue;
    for (size_t i = 0; i < 4; ++i) bytes[at + field + i] = static_cast<char>(size >> (8 * i));
  }
}

TEST(DamagedSkinTest, AnEntryIsReadByItsRealSize) {
  const std::string data(2000, 'x');
  std::string fewer = make_skin({{"Layout/Layout.xml", data}});
  declare_size(fewer, 1000);  // holds more than it declares: no longer cut to the declaration
  std::string more = make_skin({{"Layout/Layout.xml", data}});
  declare_size(more, 0xFA000000u);  // a 4.2 GB declaration
  // A ZIP64 declaration of 2^60 bytes, which no allocation could hold.
  const std::filesystem::path raw = std::filesystem::path(testing::TempDir()) / "declared.zip";
  knt::test::write_raw_zip(raw, {{.name = "Layout/Layout.xml", .data = data, .declared_size = 1ull << 60}});
  std::ifstream in(raw, std::ios::binary);
  const std::string huge{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const std::string& bytes : {fewer, huge, more}) {
    auto skin = open_skin(bytes);
    ASSERT_TRUE(skin) << skin.error().message;
    EXPECT_EQ(skin->read("Layout/Layout.xml"), std::nullopt);
  }
  auto good = open_skin(make_skin({{"Layout/Layout.xml", data}}));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->read("layout/layout.xml"), data);
}

// The reading stops at the bound, whatever the entry declares: a small skin whose include
// inflates past what the includes may hold is refused where the bound is passed, and the layout
// file itself has a bound of its own.
TEST(DamagedSkinTest, AnEntryIsReadNoFurtherThanItsBound) {
  constexpr size_t kPastTheBound = 17u << 20;  // zeros deflate to a few kilobytes
  const std::string zeros(kPastTheBound, '\0');
  std::string skin = make_skin({{"Layout/Layout.xml", window_including("Layout/big.xml")},
                                {"Layout/big.xml", zeros}});
  EXPECT_LT(skin.size(), 64u * 1024);
  // A declaration far larger than the data: only a reading that stops at the bound sees that the
  // entry is too large rather than damaged.
  declare_size(skin, 0xFA000000u, "Layout/big.xml");
  auto archive = open_skin(skin);
  ASSERT_TRUE(archive) << archive.error().message;
  auto document = parse_layout(*archive, "Layout/Layout.xml");
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().code, platform::win32::kInvalidData);
  EXPECT_EQ(document.error().message, "layout: includes too large at Layout/big.xml");

  auto within = archive->read_within("Layout/big.xml", 1000);
  ASSERT_FALSE(within);
  EXPECT_EQ(within.code(), platform::win32::kFileTooLarge);
  EXPECT_EQ(archive->read_within("Layout/none.xml", 1000).code(), platform::win32::kFileNotFound);
  auto layout = archive->read_within("layout/layout.xml", window_including("Layout/big.xml").size());
  ASSERT_TRUE(layout) << layout.error().message;  // exactly the bound still reads
  EXPECT_EQ(*layout, window_including("Layout/big.xml"));

  // The layout file itself: well-formed, but past the bound.
  const std::string padded = "<Window>" + std::string(kPastTheBound, ' ') + "<VerticalLayout/></Window>";
  EXPECT_EQ(parse_error({{"Layout/Layout.xml", padded}}), "layout: Layout/Layout.xml is too large");
}

}  // namespace
}  // namespace uikit
