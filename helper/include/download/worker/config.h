// The worker's fixed settings and the rows of the DNS-over-HTTPS provider table; the facade
// builds one `DownloadConfig` per download call, nothing reads a configuration file.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace lumivane_lib::download {

// How the worker resolves names: the system resolver only, the system resolver then the DoH
// providers, or the providers only.
enum class DnsMode : uint8_t { System = 0, Auto = 1, DohOnly = 2 };

// "system", "auto" or "doh_only", as the logs print it.
std::string_view dns_mode_text(DnsMode mode);

struct DownloadConfig {
  std::chrono::seconds connect_timeout{60};
  std::chrono::seconds first_byte_timeout{60};
  std::chrono::seconds low_speed_time{90};
  // Milliseconds, so that tests can shorten the back-off below a second.
  std::chrono::milliseconds retry_base_delay{1000};
  std::chrono::milliseconds retry_max_delay{30000};
  uint32_t low_speed_limit = 512;  // bytes per second
  uint32_t max_retries = 5;
  uint64_t segment_size = 20ull * 1024 * 1024;
  uint8_t max_segments = 16;
  uint64_t buffer_budget = 16ull * 1024 * 1024;
  uint64_t max_total_connections = 128;
  uint64_t max_host_connections = 16;
  uint64_t disk_reserve = 64ull * 1024 * 1024;
  uint32_t max_redirects = 5;
  DnsMode dns_mode = DnsMode::Auto;
};

// One public DNS-over-HTTPS service: its label, its query URL, its host and two IPv4 addresses
// of that host, pinned so that reaching the resolver needs no name resolution.
struct DohProvider {
  std::string_view label;
  std::string_view url;
  std::string_view host;
  std::array<std::string_view, 2> bootstrap;
  // The port of `url`, which the pinned addresses are entered for.
  uint16_t port = 443;
};

inline constexpr std::array<DohProvider, 4> kDohProviders{{
    {"AliDoH",
     "https://dns.alidns.com/dns-query",
     "dns.alidns.com",
     {"223.5.5.5", "223.6.6.6"},
     443},
    {"DNSPodDoH", "https://doh.pub/dns-query", "doh.pub", {"1.12.12.12", "120.53.53.53"}, 443},
    {"CloudflareDoH",
     "https://cloudflare-dns.com/dns-query",
     "cloudflare-dns.com",
     {"1.1.1.1", "1.0.0.1"},
     443},
    {"GoogleDoH", "https://dns.google/dns-query", "dns.google", {"8.8.8.8", "8.8.4.4"}, 443},
}};

}  // namespace lumivane_lib::download
