// The probe's size rules and the segment response checks, as tables of answers.
#include "download/worker/response_checks.h"

#include <gtest/gtest.h>

#include "download/worker/response_headers.h"

namespace lumivane_lib::download::worker {
namespace {

using Headers = std::vector<std::string>;

// Builds a raw header block the way the parsers receive it: a 200 status line first, then each
// given line with CRLF appended, then an empty CRLF line that ends the block. For example,
// headers({"X: 1"}) yields three entries.
Headers headers(std::initializer_list<std::string> lines) {
  Headers out{"HTTP/1.1 200 OK\r\n"};
  for (const std::string& line : lines) out.push_back(line + "\r\n");
  out.push_back("\r\n");
  return out;
}

TEST(ResponseHeaders, FindsTheLastHeaderIgnoringCaseAndTrims) {
  // Both ETag lines differ only in case, so the later one must win, and its surrounding spaces are
  // trimmed while its quotes are kept.
  const Headers lines = headers({"ETag: \"a\"", "etag:   \"b\"  ", "X: 1"});
  EXPECT_EQ(find_header(lines, "ETAG"), "\"b\"");
  // An absent header comes back as an empty optional, not as an empty string.
  EXPECT_FALSE(find_header(lines, "missing"));
  // A byte that is not valid UTF-8 (0xFF) is replaced by the UTF-8 encoding of the replacement
  // character, so header values are always valid UTF-8.
  EXPECT_EQ(find_header({"Name: caf\xff\r\n"}, "name"), "caf\xEF\xBF\xBD");
}

TEST(ResponseHeaders, ContentLengthTakesDigitsWithOneLeadingPlus) {
  // One leading plus sign is accepted and dropped.
  EXPECT_EQ(*parse_content_length(std::string("+12")), 12u);
  // Surrounding spaces are trimmed, and the largest 64-bit value is still accepted; the list below
  // holds the same value plus one, which overflows and is refused.
  EXPECT_EQ(*parse_content_length(std::string(" 18446744073709551615 ")), UINT64_MAX);
  // An inner space, a minus sign, a bare or doubled plus, an empty value, the overflowing value
  // and a hex form all fail with one code and one message, so callers cannot tell these forms
  // apart.
  for (const char* bad : {"1 2", "-5", "+", "", "18446744073709551616", "0x10", "++1"}) {
    auto parsed = parse_content_length(std::string(bad));
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().code, ErrorCode::ContentLengthMissing);
    EXPECT_EQ(parsed.error().message, "server did not return a valid Content-Length");
  }
  // A missing header (nullopt) fails too, just like an empty string.
  EXPECT_FALSE(parse_content_length(std::nullopt));
}

TEST(ResponseHeaders, ContentRangeNeedsTheExactForm) {
  // Only the exact form "bytes start-end/total" is accepted: a lowercase unit, one space, and both
  // ends present.
  auto range = parse_content_range(std::string("bytes 0-0/1000"));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->total, 1000u);
  for (const char* bad : {"bytes */1000", "Bytes 0-0/1", "bytes  0-0/1", "bytes 0-/1", "0-0/1"}) {
    EXPECT_FALSE(parse_content_range(std::string(bad))) << bad;
  }
  // The unsatisfied form is looser about the unit's case and allows a leading plus on the total,
  // but it rejects trailing text and any satisfied range.
  EXPECT_EQ(parse_unsatisfied_range(std::string("BYTES */0")), 0u);
  EXPECT_EQ(parse_unsatisfied_range(std::string("bytes */+1000")), 1000u);
  EXPECT_FALSE(parse_unsatisfied_range(std::string("bytes */1000 x")));
  EXPECT_FALSE(parse_unsatisfied_range(std::string("bytes 0-1/2")));
}

using Failure = std::pair<ErrorCode, const char*>;

// One probe answer and its expected outcome; range_probe marks an answer to the one-byte Range
// probe rather than to a HEAD.
struct ProbeCase {
  const char* name;
  bool range_probe;
  uint32_t status;
  Headers lines;
  // The size found, "ask again with a Range probe", or the error that fails the task.
  std::variant<uint64_t, NeedRangeProbe, Failure> expected;
};

TEST(ProbeSize, FollowsTheRulesOfEachAnswer) {
  const ProbeCase cases[] = {
      {"head 200", false, 200, headers({"Content-Length: 1000"}), uint64_t{1000}},
      {"head 200 empty", false, 200, headers({"Content-Length: 0"}), NeedRangeProbe{}},
      {"head 200 no length", false, 200, headers({}), NeedRangeProbe{}},
      {"range 200", true, 200, headers({"Content-Length: 1000"}), uint64_t{1000}},
      {"range 200 no length", true, 200, headers({}),
       Failure{ErrorCode::ContentLengthMissing, "server did not return a valid Content-Length"}},
      {"range 206", true, 206, headers({"Content-Length: 1", "Content-Range: bytes 0-0/1000"}),
       uint64_t{1000}},
      {"range 206 long", true, 206, headers({"Content-Length: 2", "Content-Range: bytes 0-1/1000"}),
       Failure{ErrorCode::ContentLengthMismatch, "Range probe must return exactly one byte"}},
      {"range 206 bad range", true, 206, headers({"Content-Length: 1", "Content-Range: */1000"}),
       Failure{ErrorCode::InvalidContentRange, "Range probe returned an invalid Content-Range"}},
      {"range 206 wrong bytes", true, 206,
       headers({"Content-Length: 1", "Content-Range: bytes 1-1/1000"}),
       Failure{ErrorCode::InvalidContentRange, "Range probe must return bytes 0-0/total"}},
      {"range 416 empty", true, 416, headers({"Content-Range: bytes */0"}), uint64_t{0}},
      {"range 416 non-empty", true, 416, headers({"Content-Range: bytes */1000"}),
       Failure{ErrorCode::InvalidContentRange,
               "Range probe unexpectedly rejected byte zero for a non-empty resource"}},
      {"range 416 malformed", true, 416, headers({}),
       Failure{ErrorCode::InvalidContentRange,
               "Range probe returned 416 without a valid unsatisfied Content-Range"}},
  };
  // Each row is checked by the alternative it expects: a size, a request for a Range probe, or an
  // error with its exact code and message. The row name is streamed into each assertion to
  // identify a failing row.
  for (const ProbeCase& c : cases) {
    const ProbeSize size = evaluate_probe_size(c.range_probe, c.status, c.lines);
    if (auto* total = std::get_if<uint64_t>(&c.expected)) {
      // This uses ASSERT before std::get, so a wrong alternative stops the row instead of throwing
      // bad_variant_access.
      ASSERT_TRUE(std::holds_alternative<uint64_t>(size)) << c.name;
      EXPECT_EQ(std::get<uint64_t>(size), *total) << c.name;
    } else if (std::holds_alternative<NeedRangeProbe>(c.expected)) {
      EXPECT_TRUE(std::holds_alternative<NeedRangeProbe>(size)) << c.name;
    } else {
      const Failure& failure = std::get<Failure>(c.expected);
      ASSERT_TRUE(std::holds_alternative<DownloadError>(size)) << c.name;
      EXPECT_EQ(std::get<DownloadError>(size).code, failure.first) << c.name;
      EXPECT_EQ(std::get<DownloadError>(size).message, failure.second) << c.name;
    }
  }
}

TEST(ProbeSize, RangeSupportFromA206OrAcceptRanges) {
  // A 206 proves range support even without an Accept-Ranges header.
  EXPECT_TRUE(probe_range_support(true, 206, headers({})));
  // The Accept-Ranges value is matched without regard to case.
  EXPECT_TRUE(probe_range_support(false, 200, headers({"Accept-Ranges: BYTES"})));
  // A 200 answer to the range probe with "none" counts as no support.
  EXPECT_FALSE(probe_range_support(true, 200, headers({"Accept-Ranges: none"})));
  EXPECT_FALSE(probe_range_support(false, 200, headers({})));
}

TEST(SegmentResponse, ARangedRequestNeedsTheExact206) {
  // The request covers [100, 200) of a 1000-byte file, so the only accepted answer is a 206 with
  // Content-Range "bytes 100-199/1000" (inclusive end 200 - 1) and a Content-Length of 100.
  const SegmentRequest request{
      .range_start = 100, .range_end_exclusive = 200, .total = 1000, .ranged = true};
  EXPECT_TRUE(validate_segment_response(
      206, headers({"Content-Range: bytes 100-199/1000", "Content-Length: 100"}), request));
  // A 200, 412 or 416 each means the range was ignored or refused. A different total, a missing
  // length or a length of 99 instead of 100 share the same code but have distinct messages. A 503
  // is classed as a server error, not a range fault.
  const struct {
    uint32_t status;
    Headers lines;
    ErrorCode code;
    const char* message;
  } failures[] = {
      {200, headers({"Content-Length: 1000"}), ErrorCode::RangeUnsupported,
       "server rejected or ignored the requested byte range"},
      {412, headers({}), ErrorCode::RangeUnsupported,
       "server rejected or ignored the requested byte range"},
      {416, headers({}), ErrorCode::RangeUnsupported,
       "server rejected or ignored the requested byte range"},
      {206, headers({"Content-Range: bytes 100-199/2000", "Content-Length: 100"}),
       ErrorCode::RangeUnsupported, "server returned an invalid Content-Range response"},
      {206, headers({"Content-Range: bytes 100-199/1000"}), ErrorCode::RangeUnsupported,
       "range response omitted a valid Content-Length"},
      {206, headers({"Content-Range: bytes 100-199/1000", "Content-Length: 99"}),
       ErrorCode::RangeUnsupported, "segment Content-Length did not match the requested range"},
      {503, headers({"Retry-After: 7"}), ErrorCode::HttpServerError, "HTTP status 503"},
  };
  for (const auto& f : failures) {
    auto result = validate_segment_response(f.status, f.lines, request);
    ASSERT_FALSE(result) << f.message;
    EXPECT_EQ(result.error().code, f.code);
    EXPECT_EQ(result.error().message, f.message);
  }
  // The 503's Retry-After seconds travel in the error details, so the retry delay can honour them.
  auto unavailable = validate_segment_response(503, headers({"Retry-After: 7"}), request);
  EXPECT_EQ(unavailable.error().details.retry_after_s, 7u);
}

TEST(SegmentResponse, APlainRequestNeedsTheProbedLength) {
  // A plain request spans the whole file, so a 200 must repeat the total found by the probe: 1000
  // passes, while 999 means the resource changed.
  const SegmentRequest request{
      .range_start = 0, .range_end_exclusive = 1000, .total = 1000, .ranged = false};
  EXPECT_TRUE(validate_segment_response(200, headers({"Content-Length: 1000"}), request));
  auto changed = validate_segment_response(200, headers({"Content-Length: 999"}), request);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, ErrorCode::ContentLengthMismatch);
  EXPECT_EQ(changed.error().message, "response Content-Length changed after Probe");
  EXPECT_EQ(validate_segment_response(200, headers({}), request).error().code,
            ErrorCode::ContentLengthMissing);
  // A 404 keeps its own code even on a plain request.
  EXPECT_EQ(validate_segment_response(404, headers({}), request).error().code,
            ErrorCode::HttpNotFound);
  // The code for a length fault depends on the request kind: RangeUnsupported for a ranged request
  // and ContentLengthMismatch for a plain one, matching both tables above.
  EXPECT_EQ(segment_length_code(true), ErrorCode::RangeUnsupported);
  EXPECT_EQ(segment_length_code(false), ErrorCode::ContentLengthMismatch);
}

}  // namespace
}  // namespace lumivane_lib::download::worker
