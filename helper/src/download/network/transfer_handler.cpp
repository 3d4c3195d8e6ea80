/*
 * Holds the per-transfer state fed by libcurl's header and body callbacks. header_callback
 * restarts its tracking at every "HTTP/" status line, so redirect responses each begin afresh. It
 * caps the header size and aborts at the end of headers on a 4xx or 5xx status. body_callback
 * drops bodies of responses other than 200 or 206. It hands each chunk to write_through when
 * nothing is buffered, and otherwise buffers it up to capacity, pausing the transfer once the next
 * chunk would not fit. take_body drains the buffer and leaves a fresh reservation.
 */
#include "download/network/transfer_handler.h"

#include <curl/curl.h>

#include <algorithm>
#include <string_view>

#include "platform/ascii.h"
#include "platform/clock.h"

namespace lumivane_lib::download::network {

namespace {

// Caps the up-front reservation, so a large capacity does not allocate its whole size at once.
constexpr size_t kInitialBodyReserve = 16384;

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text) {
  // Example: C3 A9 is two bytes with lead bits 3, giving (3 << 6) | 0x29 = 0xE9, which is at least
  // 0x80 and valid; C0 80 decodes to 0, below 0x80, and is rejected as overlong.
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code_point = 0;
    uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code_point = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code_point = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code_point = lead & 0x07u, smallest = 0x10000;
    } else {
      // A lone continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above is invalid.
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3Fu);
    }
    if (code_point < smallest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The second white-space separated field of a status line, when it is a decimal number with
// an optional leading "+" that fits 32 bits.
std::optional<uint32_t> parse_status(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  size_t pos = 0;
  std::string_view fields[2];
  // fields[0] holds the version and fields[1] the code, e.g. "HTTP/1.1 206 Partial" gives 206; a
  // missing second field is empty and yields nullopt.
  for (int field = 0; field < 2; ++field) {
    while (pos < line.size() && platform::text::is_ascii_space(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !platform::text::is_ascii_space(line[pos])) ++pos;
    fields[field] = line.substr(start, pos - start);
  }
  std::string_view digits = fields[1];
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so value is at most UINT32_MAX before the next multiply and the
    // uint64_t arithmetic cannot overflow.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool is_success_status(const TransferHandler& handler) {
  return handler.status_known && (handler.status == 200 || handler.status == 206);
}

void note_first_body_byte(std::span<const char> chunk, TransferHandler& handler) {
  if (!chunk.empty() && !handler.first_body_byte_at) {
    handler.first_body_byte_at = platform::clock().steady_now();
  }
}

// Only with nothing buffered: bytes written before older buffered ones would break the order in
// which a segment's bytes reach the disk.
bool wrote_through(std::span<const char> chunk, TransferHandler& handler) {
  // Returns false to fall back to buffering when no sink is set, the chunk is empty, or buffered
  // bytes still wait.
  if (chunk.empty() || !handler.body.empty() || !handler.write_through) return false;
  try {
    return handler.write_through(chunk);
  } catch (...) {
    return false;  // the buffered path repeats the write and reports what went wrong
  }
}

}  // namespace

TransferHandler TransferHandler::with_capacity(uint64_t capacity) {
  TransferHandler handler;
  handler.capacity = capacity;
  // Reserves min(capacity, 16384) bytes.
  handler.body.reserve(static_cast<size_t>(std::min<uint64_t>(capacity, kInitialBodyReserve)));
  return handler;
}

std::vector<std::byte> TransferHandler::take_body() {
  std::vector<std::byte> taken;
  taken.swap(body);
  // After the swap body is empty; the new reservation spares the next chunks from growing from
  // zero.
  body.reserve(static_cast<size_t>(std::min<uint64_t>(capacity, kInitialBodyReserve)));
  return taken;
}

size_t header_callback(std::span<const char> line, TransferHandler& handler) {
  const std::string_view text(line.data(), line.size());
  // Every response in a redirect chain starts with a status line, which clears earlier header
  // lines and restarts the byte count.
  if (text.size() >= 5 && text.starts_with("HTTP/")) {
    handler.header_lines.clear();
    const auto status = parse_status(text);
    handler.status_known = status.has_value();
    handler.status = status.value_or(0);
    handler.header_bytes = text.size();
  } else {
    // Saturating addition, so the count cannot wrap below kMaxHeaderBytes.
    handler.header_bytes = handler.header_bytes > UINT64_MAX - text.size()
                               ? UINT64_MAX
                               : handler.header_bytes + text.size();
  }
  if (handler.header_bytes > kMaxHeaderBytes) {
    handler.headers_too_large = true;
    // Returning 0 makes libcurl abort; headers_too_large lets the caller tell this stop apart from
    // others.
    return 0;
  }
  // A blank line ends the headers of the current response.
  const bool end_of_headers = text == "\r\n" || text == "\n";
  handler.header_lines.emplace_back(text);
  // With an unknown status neither the start time nor the error flag is set.
  if (end_of_headers && handler.status_known) {
    if (handler.status == 200 || handler.status == 206) {
      handler.response_started_at = platform::clock().steady_now();
    } else if (handler.status >= 400 && handler.status <= 599) {
      handler.error_status = true;
      // Aborts on an error status before any error body is read; error_status records the cause.
      return 0;
    }
  }
  return line.size();
}

size_t body_pause_value() { return CURL_WRITEFUNC_PAUSE; }

size_t body_callback(std::span<const char> chunk, TransferHandler& handler) {
  // Bodies of other responses, such as redirects, are accepted and discarded so the transfer goes
  // on.
  if (!is_success_status(handler)) return chunk.size();
  if (handler.body_refused && !chunk.empty()) {
    // body_seen records that data arrived after refusal; the 0 return aborts the transfer.
    handler.body_seen = true;
    return 0;
  }
  if (wrote_through(chunk, handler)) {
    note_first_body_byte(chunk, handler);
    return chunk.size();
  }
  // E.g. capacity 16384, 10000 bytes buffered and a chunk of 8000 give 18000 > 16384, so the
  // transfer pauses and libcurl delivers the same chunk again on resume.
  if (handler.body.size() + chunk.size() > handler.capacity) {
    handler.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Stamped only once bytes are accepted, so a chunk that paused the transfer leaves no time.
  note_first_body_byte(chunk, handler);
  const auto* bytes = reinterpret_cast<const std::byte*>(chunk.data());
  handler.body.insert(handler.body.end(), bytes, bytes + chunk.size());
  return chunk.size();
}

}  // namespace lumivane_lib::download::network
