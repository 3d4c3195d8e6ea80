// A certificate authority made at test time with OpenSSL, and server certificates it signs, so
// that loopback TLS servers can stand in for production hosts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace knt::test {

// A server's certificate and private key, PEM-encoded.
struct ServerIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

class TestCa {
 public:
  // A new self-signed CA with its own P-256 key, valid from a day ago for ten years.
  explicit TestCa(const std::string& common_name = "Corvanta Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // A server certificate for `dns_names` and the address 127.0.0.1, signed by this CA.
  ServerIdentity issue_server(const std::vector<std::string>& dns_names) const;

  std::string certificate_pem() const;
  // Writes the CA certificate as a PEM file (creating its folder).
  void write_certificate(const std::filesystem::path& file) const;

 private:
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
  std::unique_ptr<X509, void (*)(X509*)> certificate_;
};

}  // namespace knt::test
