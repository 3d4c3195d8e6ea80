#include "platform/network_routes.h"

#include "net/posix/network_addresses.h"

#include <charconv>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::network {

namespace {

// Splits "host:port" at the next ':' outside brackets, starting at `pos`; the bracketed form of
// an IPv6 address loses its brackets.
std::optional<std::string> next_field(std::string_view entry, size_t& pos) {
  if (pos > entry.size()) return std::nullopt;
  std::string field;
  if (pos < entry.size() && entry[pos] == '[') {
    const size_t close = entry.find(']', pos);
    if (close == std::string_view::npos) return std::nullopt;
    field = std::string(entry.substr(pos + 1, close - pos - 1));
    pos = close + 1;
    if (pos < entry.size() && entry[pos] != ':') return std::nullopt;
    ++pos;
    return field;
  }
  const size_t colon = entry.find(':', pos);
  const size_t end = colon == std::string_view::npos ? entry.size() : colon;
  field = std::string(entry.substr(pos, end - pos));
  pos = end + 1;
  return field;
}

std::optional<uint16_t> parse_port(const std::string& text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

struct Entry {
  std::string host;
  std::optional<uint16_t> port;  // absent: any
  std::string target_host;
  std::optional<uint16_t> target_port;
  size_t target_at = 0;  // where the target host begins in the entry's text
};

std::optional<Entry> parse_entry(std::string_view text) {
  size_t pos = 0;
  size_t target_at = 0;
  std::vector<std::string> fields;
  for (int i = 0; i < 4; ++i) {
    if (i == 2) target_at = pos;
    auto field = next_field(text, pos);
    if (!field) return std::nullopt;
    fields.push_back(std::move(*field));
  }
  Entry entry{.host = fields[0],
              .port = std::nullopt,
              .target_host = fields[2],
              .target_port = std::nullopt,
              .target_at = target_at};
  if (!fields[1].empty() && !(entry.port = parse_port(fields[1]))) return std::nullopt;
  if (!fields[3].empty() && !(entry.target_port = parse_port(fields[3]))) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<std::string> route_target(std::string_view text) {
  auto entry = parse_entry(text);
  if (!entry || entry->target_host.empty()) return std::nullopt;
  return entry->target_host;
}

std::optional<Route> find_route(std::string_view host, uint16_t port) {
  auto machine = Machine::current();
  if (!machine) return std::nullopt;
  for (const std::string& text : (*machine)->settings().connect_to) {
    auto entry = parse_entry(text);
    if (!entry) continue;
    if (!entry->host.empty() && path::ascii_lower(entry->host) != path::ascii_lower(host)) continue;
    if (entry->port && *entry->port != port) continue;
    return Route{.host = entry->target_host.empty() ? std::string(host) : entry->target_host,
                 .port = entry->target_port.value_or(port)};
  }
  return std::nullopt;
}

namespace {

// `localhost` and the names under ".localhost" (RFC 6761): loopback on every machine.
bool is_loopback_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".localhost";
  const std::string lower = path::ascii_lower(name);
  return lower == "localhost" ||
         (lower.size() > kSuffix.size() && lower.ends_with(kSuffix));
}

// A numeric address as text without brackets, "127.0.0.1" for a loopback name, else nothing.
std::optional<std::string> local_answer(std::string_view name) {
  if (auto address = parse_address(name)) return address_text(*address);
  if (is_loopback_name(name)) return std::string("127.0.0.1");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_name(std::string_view host, uint16_t port) {
  if (auto route = find_route(host, port)) return local_answer(route->host);
  return local_answer(host);
}

std::string checked_connect_to(std::string_view text) {
  auto entry = parse_entry(text);
  if (!entry || entry->target_host.empty() || local_answer(entry->target_host)) {
    return std::string(text);
  }
  // libcurl passes over an entry with neither a target host nor a target port, so the entry
  // keeps a port: its target's, else its own, else any one (nothing connects to it).
  const uint16_t port = entry->target_port.value_or(entry->port.value_or(1));
  return std::string(text.substr(0, entry->target_at)) + ":" + std::to_string(port);
}

}  // namespace platform::network
