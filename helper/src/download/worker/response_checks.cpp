/*
 * Checks the status and headers of the probe request, which learns the file size and range
 * support, and of each segment request. evaluate_probe_size returns a size, a NeedRangeProbe
 * request or an error; probe_range_support decides whether ranges may be used;
 * validate_segment_response checks a segment's response against the size and range it asked for.
 */
#include "download/worker/response_checks.h"

#include "download/error/error_mapping.h"
#include "download/manager/messages.h"
#include "download/worker/response_headers.h"

namespace lumivane_lib::download::worker {

namespace {

DownloadError range_error(std::string_view message) {
  return DownloadError::make(ErrorCode::InvalidContentRange, std::string(message));
}

// A 206 to the one-byte probe must carry Content-Length 1 and "bytes 0-0/total" with a nonzero
// total, which becomes the size; "bytes 0-0/5000" yields 5000.
ProbeSize range_probe_partial(const std::vector<std::string>& headers) {
  auto length = parse_content_length(find_header(headers, "content-length"));
  if (!length || *length != 1) {
    return DownloadError::make(ErrorCode::ContentLengthMismatch,
                               std::string(messages::kProbeOneByte));
  }
  auto range = parse_content_range(find_header(headers, "content-range"));
  if (!range) return range_error(messages::kProbeInvalidContentRange);
  if (range->start != 0 || range->end != 0 || range->total == 0) {
    return range_error(messages::kProbeRangeShape);
  }
  return range->total;
}

ProbeSize range_probe_unsatisfied(const std::vector<std::string>& headers) {
  auto total = parse_unsatisfied_range(find_header(headers, "content-range"));
  if (!total) return range_error(messages::kProbe416Invalid);
  if (*total != 0) return range_error(messages::kProbe416NonEmpty);
  return uint64_t{0};
}

// Compares with "bytes" ignoring ASCII case; the value must be exactly five characters after
// find_header's trimming.
bool equals_bytes(const std::optional<std::string>& value) {
  if (!value || value->size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "bytes"[i]) return false;
  }
  return true;
}

}  // namespace

DownloadError status_error(uint32_t status, const std::vector<std::string>& headers) {
  auto retry_after = find_header(headers, "retry-after");
  return error::http_status_error(
      status, retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt);
}

// A plain probe with a missing or zero Content-Length asks for a range probe; a range probe with
// any status other than 206 or 416 falls back to Content-Length and fails without it.
ProbeSize evaluate_probe_size(bool range_probe, uint32_t status,
                              const std::vector<std::string>& headers) {
  if (range_probe && status == 206) return range_probe_partial(headers);
  if (range_probe && status == 416) return range_probe_unsatisfied(headers);
  auto length = parse_content_length(find_header(headers, "content-length"));
  if (!range_probe) {
    if (!length || *length == 0) return NeedRangeProbe{};
    return *length;
  }
  if (!length) return length.error();
  return *length;
}

bool probe_range_support(bool range_probe, uint32_t status,
                         const std::vector<std::string>& headers) {
  // A 206 to the range probe proves support; otherwise only "Accept-Ranges: bytes" does.
  if (range_probe && status == 206) return true;
  return equals_bytes(find_header(headers, "accept-ranges"));
}

ErrorCode segment_length_code(bool ranged) {
  return ranged ? ErrorCode::RangeUnsupported : ErrorCode::ContentLengthMismatch;
}

DownloadResult<void> validate_segment_response(uint32_t status,
                                               const std::vector<std::string>& headers,
                                               const SegmentRequest& request) {
  if (request.ranged) {
    // These statuses are reported as the range being refused rather than as HTTP errors; any other
    // status except 206 goes through status_error.
    if (status == 200 || status == 412 || status == 416) {
      return fail(
          DownloadError::make(ErrorCode::RangeUnsupported, std::string(messages::kRangeRejected)));
    }
    if (status != 206) return fail(status_error(status, headers));
    auto range = parse_content_range(find_header(headers, "content-range"));
    // The range must match exactly: a request for [100,200) of 1000 bytes needs "bytes
    // 100-199/1000"; the UINT64_MAX test keeps end + 1 from wrapping.
    if (!range || range->start != request.range_start || range->end == UINT64_MAX ||
        range->end + 1 != request.range_end_exclusive || range->total != request.total) {
      return fail(DownloadError::make(ErrorCode::RangeUnsupported,
                                      "server returned an invalid Content-Range response"));
    }
    auto length = parse_content_length(find_header(headers, "content-length"));
    if (!length) {
      return fail(DownloadError::make(ErrorCode::RangeUnsupported,
                                      std::string(messages::kRangeNoContentLength)));
    }
    // An empty or reversed request expects a length of 0.
    const uint64_t wanted = request.range_end_exclusive > request.range_start
                                ? request.range_end_exclusive - request.range_start
                                : 0;
    if (*length != wanted) {
      return fail(DownloadError::make(ErrorCode::RangeUnsupported,
                                      "segment Content-Length did not match the requested range"));
    }
    return {};
  }
  // An unranged segment must be a 200 whose Content-Length still equals the total found by the
  // probe.
  if (status != 200) return fail(status_error(status, headers));
  auto length = parse_content_length(find_header(headers, "content-length"));
  if (!length) return fail(length.error());
  if (*length != request.total) {
    return fail(DownloadError::make(ErrorCode::ContentLengthMismatch,
                                    "response Content-Length changed after Probe"));
  }
  return {};
}

}  // namespace lumivane_lib::download::worker
