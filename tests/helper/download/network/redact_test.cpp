// URLs as the download engine's log lines show them.
#include "download/network/redact.h"

#include <gtest/gtest.h>

namespace lumivane_lib::download::redact {
namespace {

TEST(RedactUrl, KeepsSchemeHostPortAndPathOnly) {
  struct Row {
    const char* input;
    const char* expected;
  };
  const Row rows[] = {
      {"https://user:secret@cdn.example.com:8443/pkg/codex.msix?sig=abc&exp=1#frag",
       "https://cdn.example.com:8443/pkg/codex.msix"},
      {"https://user@cdn.example.com/a", "https://cdn.example.com/a"},
      {"http://cdn.example.com/a?", "http://cdn.example.com/a"},
      {"http://cdn.example.com/a#", "http://cdn.example.com/a"},
      {"HTTPS://CDN.Example.COM:443/Pkg/A.msix", "https://cdn.example.com/Pkg/A.msix"},
      {"http://cdn.example.com:80/x", "http://cdn.example.com/x"},
      {"http://cdn.example.com:8080", "http://cdn.example.com:8080/"},
      {"http://[::1]:8080/x?y", "http://[::1]:8080/x"},
      {"http://cdn.example.com/a b/\xC3\xA9", "http://cdn.example.com/a%20b/%c3%a9"},
      {"file:///srv/pkg/a.msix?x=1", "file:///srv/pkg/a.msix"},
      {"cdn.example.com/pkg.msix", "<invalid-url>"},
      {"not a url", "<invalid-url>"},
      {"", "<invalid-url>"},
      {"https://", "<invalid-url>"},
  };
  for (const Row& row : rows) EXPECT_EQ(redact_url(row.input), row.expected) << row.input;
}

TEST(RedactUrl, TextWithAnEmbeddedNulIsInvalid) {
  EXPECT_EQ(redact_url(std::string("https://a.example/x\0y", 21)), "<invalid-url>");
}

}  // namespace
}  // namespace lumivane_lib::download::redact
