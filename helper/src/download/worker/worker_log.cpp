/*
 * Turns a download error and every field of its details into one line of space-separated key=value
 * pairs, the form that the worker's failure log lines embed as-is.
 */
#include "download/worker/worker_log.h"

#include <fmt/format.h>

#include "download/log.h"

namespace lumivane_lib::download::worker {

// Every field is always written, absent or not, so each failure line has the same keys in the same
// order; an absent detail shows as whatever log::optional_value renders for an empty optional.
std::string error_fields(const DownloadError& error) {
  const ErrorDetails& d = error.details;
  return fmt::format(
      "code={} retryable={} message={} source={} http_status={} curl_code={} curl_message={} "
      "os_error={} os_message={} file_operation={} path={} segment_id={} attempt={} "
      "range_start={} range_end_exclusive={}",
      error.code_text(), error.retryable, error.message, log::optional_value(d.source),
      log::optional_value(d.http_status), log::optional_value(d.curl_code),
      log::optional_value(d.curl_message), log::optional_value(d.os_error),
      log::optional_value(d.os_message), log::optional_value(d.file_operation),
      log::optional_value(d.path), log::optional_value(d.segment_id),
      log::optional_value(d.attempt), log::optional_value(d.range_start),
      log::optional_value(d.range_end_exclusive));
}

}  // namespace lumivane_lib::download::worker
