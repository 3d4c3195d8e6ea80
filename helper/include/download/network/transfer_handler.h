// The per-transfer state that libcurl's header and body callbacks fill and the worker reads
// when it collects body bytes or when the transfer ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumivane_lib::download::network {

// Headers of one response beyond this many bytes abort the transfer.
inline constexpr uint64_t kMaxHeaderBytes = 65536;

// libcurl's receive buffer (CURLOPT_BUFFERSIZE) of each transfer: one socket read per 256 KiB
// instead of per 16 KiB. libcurl still hands the body callback at most CURL_MAX_WRITE_SIZE
// (16 KiB) at a time, so the body buffers' 16 KiB floor stays what a single call needs.
inline constexpr long kReceiveBufferBytes = 256 * 1024;

struct TransferHandler {
  using Instant = std::chrono::steady_clock::time_point;

  // Raw header lines of the current response, its status line first, line ends kept.
  std::vector<std::string> header_lines;
  uint64_t header_bytes = 0;
  bool status_known = false;
  uint32_t status = 0;
  // End of the headers of a 200 or 206 response, and the first body byte of one.
  std::optional<Instant> response_started_at;
  std::optional<Instant> first_body_byte_at;
  // Body bytes of a 200 or 206 response that the worker has not taken yet; never more than
  // `capacity` (a fuller buffer pauses the transfer instead).
  std::vector<std::byte> body;
  uint64_t capacity = 0;
  // Set by the worker on segment transfers: writes a chunk straight from libcurl's buffer to the
  // part file and says whether it did. A chunk it declines (or any chunk while bytes are still
  // buffered, so that the order holds) goes into `body` as above.
  std::function<bool(std::span<const char>)> write_through;
  bool paused = false;
  bool headers_too_large = false;
  // Set on probe transfers, which never read a body; `body_seen` says the server sent one.
  bool body_refused = false;
  bool body_seen = false;
  // The headers ended with a status from 400 to 599, and the transfer was stopped there.
  bool error_status = false;

  // An empty handler whose body buffer may grow to `capacity` bytes.
  static TransferHandler with_capacity(uint64_t capacity);
  // Moves the buffered body bytes out, leaving an empty buffer.
  std::vector<std::byte> take_body();
};

// For each header line: starts a new response on a status line, counts the bytes, aborts past
// 64 KiB or at the end of the headers of a 400-599 response. Returns the bytes taken; any other
// count aborts the transfer.
size_t header_callback(std::span<const char> line, TransferHandler& handler);

// libcurl's pause value, returned by `body_callback` when the buffer is full.
size_t body_pause_value();

// For each body chunk: hands the bodies of 200 and 206 responses to `write_through` when the
// buffer is empty, buffers what it declines, pauses when the buffer would overflow, stops a probe
// at its first body byte, discards the bodies of other responses.
// Returns the bytes taken, `body_pause_value()`, or 0 to abort.
size_t body_callback(std::span<const char> chunk, TransferHandler& handler);

}  // namespace lumivane_lib::download::network
