// Validation of a download request and what it derives: paths, cache key, task id, percent.
#include "download/manager/manager_request.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "support/fake_clock.h"

namespace lumivane_lib::download::manager {
namespace {

// A well-formed hash, so in the checks below only the argument under test can make a request fail.
const std::string kHash(64, 'a');

ErrorCode failure_code(std::string_view url, std::string_view save_dir, std::string_view name,
                       std::string_view hash) {
  auto request = validate_request(url, save_dir, name, hash);
  EXPECT_FALSE(request) << url << " " << save_dir << " " << name;
  // When validation unexpectedly succeeds, the EXPECT_FALSE above records the failure, and
  // ErrorCode::Count is returned so that the caller's comparison fails as well; no caller here
  // expects Count.
  return request ? ErrorCode::Count : request.error().code;
}

TEST(ValidateUrl, AcceptsHttpAndHttpsOnlyAndTrims) {
  // Spaces and tabs are trimmed from both ends, and the scheme is matched without regard to case,
  // as the uppercase HTTP URL shows.
  EXPECT_EQ(*validate_url("  https://example.test/pkg.msix \t"), "https://example.test/pkg.msix");
  EXPECT_TRUE(validate_url("HTTP://EXAMPLE.TEST/a"));
  const struct {
    const char* url;
    ErrorCode code;
  } cases[] = {{"ftp://example.test/a", ErrorCode::UnsupportedScheme},
               {"file:///tmp/a", ErrorCode::UnsupportedScheme},
               {"gopher://example.test/", ErrorCode::UnsupportedScheme},
               {"example.test/a", ErrorCode::InvalidUrl},
               {"http://", ErrorCode::InvalidUrl},
               {"", ErrorCode::InvalidUrl}};
  // An unsupported scheme gets its own code. Text with no scheme, or an http URL with nothing
  // after "//", is reported as InvalidUrl instead.
  for (const auto& c : cases) {
    auto result = validate_url(c.url);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().code, c.code) << c.url;
  }
  EXPECT_EQ(validate_url("ftp://x/").error().message, "only HTTP and HTTPS URLs are supported");
  EXPECT_EQ(validate_url("x").error().message, "url must be an absolute HTTP or HTTPS URL");
}

// Unicode white space around the URL goes too: no-break, ideographic, line separator, NEL.
TEST(ValidateUrl, TrimsUnicodeWhiteSpace) {
  for (const std::string& padded :
       {std::string("\xC2\xA0https://example.test/a\xC2\xA0"),
        std::string("\xE3\x80\x80https://example.test/a\xE3\x80\x80"),
        std::string("\xE2\x80\xA8 https://example.test/a\xC2\x85\xE2\x80\xAF")}) {
    auto result = validate_url(padded);
    ASSERT_TRUE(result) << padded;
    EXPECT_EQ(*result, "https://example.test/a");
  }
  // Nothing but white space is still no URL.
  EXPECT_EQ(validate_url("\xC2\xA0\xE3\x80\x80").error().code, ErrorCode::InvalidUrl);
}

TEST(ValidateSha256, NeedsSixtyFourHexDigits) {
  // Hex digits of either case are accepted. A length of 63 or 65, or one non-hex character, gets
  // the same code and message.
  EXPECT_TRUE(validate_sha256(std::string(64, 'F')));
  EXPECT_TRUE(validate_sha256("0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789"));
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    auto result = validate_sha256(bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::InvalidSha256);
    EXPECT_EQ(result.error().message,
              "expected_sha256 must be a 64-character hexadecimal SHA-256 value");
  }
}

TEST(FileNameRule, RefusesWhatWindowsRefuses) {
  // Reserved device names are refused only as the whole name or the part before an extension. So
  // COM0, CONSOLE and auxiliary.zip pass, while aux.zip, con.tar.gz, LPT9 and com1.txt below fail.
  for (const std::string& good :
       {std::string("pkg.msix"), std::string("auxiliary.zip"), std::string("COM0"),
        std::string("CONSOLE"), std::string(".env"), std::string(255, 'n'),
        std::string(253, 'n') + "\xF0\x9F\x98\x80"}) {
    EXPECT_TRUE(is_valid_file_name(good)) << good;
  }
  // Also refused: empty names, dot names, reserved punctuation, control bytes, a trailing dot or
  // space, and anything past 255 bytes (255 'n' passes, 256 fails).
  for (const std::string& bad :
       {std::string(),          std::string("."),
        std::string(".."),      std::string("a<b"),
        std::string("a:b"),     std::string("a\"b"),
        std::string("a/b"),     std::string("a\\b"),
        std::string("a|b"),     std::string("a?b"),
        std::string("a*b"),     std::string("a\x01"),
        std::string("a\x7f"),   std::string("a\xC2\x85"),
        std::string("name."),   std::string("name "),
        std::string("aux.zip"), std::string("con.tar.gz"),
        std::string("LPT9"),    std::string("com1.txt"),
        std::string(256, 'n'),  std::string(254, 'n') + "\xF0\x9F\x98\x80"}) {
    EXPECT_FALSE(is_valid_file_name(bad)) << bad;
  }
}

TEST(ValidateRequest, ChecksInOrderAndFailsOnTheFirstProblem) {
  // Each call breaks more than one rule, and the reported code shows the order: scheme, then hash,
  // then file name, then save folder.
  EXPECT_EQ(failure_code("ftp://x/a", "relative", "a.zip", "g"), ErrorCode::UnsupportedScheme);
  // A bad hash is reported before a relative folder.
  EXPECT_EQ(failure_code("https://x/a", "relative", "a.zip", "g"), ErrorCode::InvalidSha256);
  EXPECT_EQ(failure_code("https://x/a", "relative", "a.", kHash), ErrorCode::InvalidFileName);
  EXPECT_EQ(failure_code("https://x/a", "relative", "a.zip", kHash), ErrorCode::InvalidSaveDir);
  // A drive letter without a backslash is drive-relative, so it is refused like a relative folder.
  EXPECT_EQ(failure_code("https://x/a", "C:relative", "a.zip", kHash), ErrorCode::InvalidSaveDir);
}

// A name the host cannot hold (more than 255 UTF-8 bytes) is refused before any transfer, even
// when Windows would take its 255 UTF-16 units.
TEST(ValidateRequest, RefusesNamesLongerThanTheHostKeeps) {
  const std::string cjk_85 = [] {
    std::string name;
    for (int i = 0; i < 85; ++i) name += "\xE5\xAE\x89";  // 255 bytes
    return name;
  }();
  // A short absolute folder, so only the name's length can decide the result.
  EXPECT_TRUE(validate_request("https://x/a", "C:\\d", cjk_85, kHash));
  const std::string cjk_86 = cjk_85 + "\xE5\xAE\x89";  // 86 units, 258 bytes
  ASSERT_TRUE(is_valid_file_name(cjk_86));
  EXPECT_EQ(failure_code("https://x/a", "C:\\d", cjk_86, kHash), ErrorCode::InvalidFileName);
  EXPECT_EQ(validate_request("https://x/a", "C:\\d", cjk_86, kHash).error().message,
            "file_name is not a valid Windows file name");
}

TEST(ValidateRequest, DerivesTheFourPaths) {
  // The URL's surrounding spaces are trimmed, and the save folder is joined to the name with one
  // backslash.
  auto request = validate_request(" https://x/a ", "C:\\Cache\\ai_tools\\codex", "pkg.msix", kHash);
  ASSERT_TRUE(request) << request.error().render();
  EXPECT_EQ(request->url, "https://x/a");
  const TaskPaths& paths = request->paths;
  EXPECT_EQ(paths.final_path, "C:\\Cache\\ai_tools\\codex\\pkg.msix");
  EXPECT_EQ(paths.cache_dir, "C:\\Cache\\ai_tools\\codex\\.download-cache");
  // The part and sidecar files share one name, the 64-character cache key of the final path, told
  // apart only by .part and .dat.
  const std::string key = cache_key(paths.final_path);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(paths.part_path, paths.cache_dir + "\\" + key + ".part");
  EXPECT_EQ(paths.metadata_path, paths.cache_dir + "\\" + key + ".dat");
}

TEST(ValidateRequest, RefusesPathsOfMaxPathOrLonger) {
  // The part path is the longest: cache folder (save_dir + 16) + 1 + 64 + 5 units.
  const auto folder = [](size_t units) { return "C:\\" + std::string(units - 3, 'd'); };
  // 259 - 16 - 70 = 173 units for the folder. The cache folder is then 189 units, and the part
  // path 189 + 1 + 64 + 5 = 259. One more unit makes 260, which is refused, and under
  // InvalidFileName rather than InvalidSaveDir.
  const size_t longest_save_dir = 259 - 16 - 70;
  EXPECT_TRUE(validate_request("https://x/a", folder(longest_save_dir), "a.zip", kHash));
  auto too_long = validate_request("https://x/a", folder(longest_save_dir + 1), "a.zip", kHash);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, ErrorCode::InvalidFileName);
  EXPECT_EQ(too_long.error().message,
            "final or temporary download path exceeds the supported Windows path length");
}

TEST(NormalizePath, IsLexical) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\a\\.\\b\\pkg", "C:\\a\\b\\pkg"},
               {"C:\\a\\x\\..\\b\\pkg", "C:\\a\\b\\pkg"},
               {"C:/a//b/", "C:\\a\\b"},
               {"C:\\..\\a", "C:\\..\\a"},
               {"..\\..\\a", "..\\..\\a"},
               {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"}};
  // "." segments are dropped, "x\.." collapses, and slashes or doubled separators become one
  // backslash. A trailing separator goes. A ".." that has nothing above it is kept, and the UNC
  // prefix stays whole.
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
  // Different spellings of one path get the same key, while a different file name gets a different
  // key.
  EXPECT_EQ(cache_key("C:\\a\\.\\b\\pkg"), cache_key("C:\\a\\b\\pkg"));
  EXPECT_EQ(cache_key("C:\\a\\x\\..\\b\\pkg"), cache_key("C:\\a\\b\\pkg"));
  EXPECT_NE(cache_key("C:\\a\\b\\pkg"), cache_key("C:\\a\\b\\pkg2"));
}

TEST(TaskId, IsMillisecondsAndSequence) {
  knt::test::ScopedFakeClock clock;
  // The id is "dl-", the fake clock's current milliseconds since the epoch, "-" and the sequence
  // number.
  EXPECT_EQ(make_task_id(1), "dl-1709280000000-1");
  clock->set_now(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  // A time before the epoch gives 0, not a negative count.
  EXPECT_EQ(make_task_id(7), "dl-0-7");
}

TEST(ProgressPercent, IsCappedAndZeroWithoutATotal) {
  EXPECT_EQ(progress_percent(500, 1000), 50u);
  EXPECT_EQ(progress_percent(1500, 1000), 100u);
  EXPECT_EQ(progress_percent(10, std::nullopt), 0u);
  // A zero total counts as no total, so nothing is divided by zero.
  EXPECT_EQ(progress_percent(10, 0), 0u);
  // Exact for any size: a saturated product would report 1 % for a finished huge file.
  EXPECT_EQ(progress_percent(UINT64_MAX, UINT64_MAX), 100u);
  // Half of UINT64_MAX, rounded down, is just under one half of it, so the floored percent is 49.
  EXPECT_EQ(progress_percent(UINT64_MAX / 2, UINT64_MAX), 49u);
}

}  // namespace
}  // namespace lumivane_lib::download::manager
