// The checks a probe answer and a segment answer must pass, as pure functions of the status
// and the header lines, so that tests drive them without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "download/error/error.h"

namespace lumivane_lib::download::worker {

// What a probe's size headers say: the total, "ask again with a Range probe" (a HEAD answer
// without a usable size), or an error that fails the task at once.
struct NeedRangeProbe {};
using ProbeSize = std::variant<uint64_t, NeedRangeProbe, DownloadError>;

// Size of a HEAD answer 200, or of a Range probe answered 200, 206 or 416.
ProbeSize evaluate_probe_size(bool range_probe, uint32_t status,
                              const std::vector<std::string>& headers);

// Ranges are served: a Range probe answered 206, or "Accept-Ranges: bytes" (any case).
bool probe_range_support(bool range_probe, uint32_t status,
                         const std::vector<std::string>& headers);

struct SegmentRequest {
  uint64_t range_start = 0;
  uint64_t range_end_exclusive = 0;
  uint64_t total = 0;
  bool ranged = false;  // a Range header was sent
};

// A segment answer: 206 with the exact Content-Range and Content-Length for a ranged request,
// 200 with the probed Content-Length for a plain one; other statuses are the HTTP status error
// (with Retry-After).
DownloadResult<void> validate_segment_response(uint32_t status,
                                               const std::vector<std::string>& headers,
                                               const SegmentRequest& request);

// The HTTP status error of an answer, with its Retry-After value.
DownloadError status_error(uint32_t status, const std::vector<std::string>& headers);

// The error code of a segment body that does not fit its request: 2505 for a ranged request,
// 2502 for a plain one.
ErrorCode segment_length_code(bool ranged);

}  // namespace lumivane_lib::download::worker
