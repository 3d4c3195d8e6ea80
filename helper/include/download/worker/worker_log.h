// Pieces of the worker's long log lines that several lines share.
#pragma once

#include <string>

#include "download/error/error.h"

namespace lumivane_lib::download::worker {

// "code={} retryable={} message={} source={} http_status={} curl_code={} curl_message={}
// os_error={} os_message={} file_operation={} path={} segment_id={} attempt={} range_start={}
// range_end_exclusive={}", optional details as None or Some(value).
std::string error_fields(const DownloadError& error);

}  // namespace lumivane_lib::download::worker
