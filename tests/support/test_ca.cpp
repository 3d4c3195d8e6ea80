/*
 * Builds a self-signed P-256 certificate authority in memory with OpenSSL and uses it to sign
 * server certificates for loopback TLS tests. Shared helpers make a key, make a bare certificate
 * with serial, validity and common name, and add X509v3 extensions. The constructor sets the CA's
 * issuer to its own subject and self-signs, while issue_server names the CA as issuer and signs
 * with the CA's key. Each OpenSSL step is passed to check, which throws runtime_error when it
 * reports failure.
 */
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace knt::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "generating a key");
  return {key, EVP_PKEY_free};
}

// Every certificate gets its own serial number, so no two of a test run look alike.
long next_serial() {
  // Atomic, so that CAs built on different threads still draw distinct numbers; the first
  // certificate gets 1001.
  static std::atomic<long> serial{1000};
  return ++serial;
}

std::unique_ptr<X509, void (*)(X509*)> new_certificate(EVP_PKEY* key, const std::string& name) {
  std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "setting the version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), next_serial()) == 1, "the serial");
  // notBefore lies one day (86,400 seconds) in the past, so a verifier whose clock runs behind
  // still accepts the certificate; notAfter is 10 × 365 days ahead, leap days ignored.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) != nullptr,
        "not after");
  check(X509_set_pubkey(cert.get(), key) == 1, "the public key");
  X509_NAME* subject = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                   0) == 1,
        "the common name");
  return cert;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing the issuer lets extensions such as the authority key identifier read the issuer's
  // subject key identifier; for the CA itself, issuer and subject are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "making an extension");
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores its own copy, so the local extension is freed whether or not adding
  // succeeded.
  X509_EXTENSION_free(ext);
  check(added, "adding an extension");
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's unterminated buffer, so the string is built from the
  // returned length before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCa::TestCa(const std::string& common_name)
    : key_(new_key()), certificate_(new_certificate(key_.get(), common_name)) {
  X509* cert = certificate_.get();
  check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "the issuer");
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue_server asks for keyid:always in its authority key identifier, which needs this subject
  // key identifier on the CA.
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  check(X509_sign(cert, key_.get(), EVP_sha256()) > 0, "signing the CA");
}

TestCa::~TestCa() = default;

ServerIdentity TestCa::issue_server(const std::vector<std::string>& dns_names) const {
  auto key = new_key();
  const std::string name = dns_names.empty() ? "127.0.0.1" : dns_names.front();
  auto cert = new_certificate(key.get(), name);
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(certificate_.get())) == 1,
        "the issuer");
  std::string alt_names = "IP:127.0.0.1";
  for (const std::string& dns : dns_names) alt_names += ",DNS:" + dns;
  add_extension(cert.get(), certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), certificate_.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), certificate_.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), certificate_.get(), NID_subject_alt_name, alt_names);
  add_extension(cert.get(), certificate_.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key; the server's own key only goes into the returned PEM.
  check(X509_sign(cert.get(), key_.get(), EVP_sha256()) > 0, "signing a server certificate");
  return {to_pem(cert.get()), to_pem(key.get())};
}

std::string TestCa::certificate_pem() const { return to_pem(certificate_.get()); }

void TestCa::write_certificate(const std::filesystem::path& file) const {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << certificate_pem();
  check(static_cast<bool>(out.flush()), "writing the CA file");
}

}  // namespace knt::test
