/*
 * Maps each DnsMode to its lowercase text, falling back to "auto" for any other value.
 */
#include "download/worker/config.h"

namespace lumivane_lib::download {

std::string_view dns_mode_text(DnsMode mode) {
  switch (mode) {
    case DnsMode::System: return "system";
    case DnsMode::Auto: return "auto";
    case DnsMode::DohOnly: return "doh_only";
  }
  return "auto";
}

}  // namespace lumivane_lib::download
