// The SHA-256 of a file, one read per step, through the file facility.
#include "platform/file_sha256.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "platform/file.h"

namespace platform {
namespace {

// Lets unique_ptr free the OpenSSL digest context with EVP_MD_CTX_free, including when open
// returns early on a failed init.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// Code 0 with a fixed message, because an OpenSSL failure comes with no errno behind it.
Error digest_failure() { return Error{0, "the SHA-256 digest could not be computed"}; }

}  // namespace

// One hash in progress: the open file, the digest context, a reusable read buffer and the count of
// bytes fed so far.
struct FileSha256::State {
  File file;
  DigestContext context;
  std::vector<std::byte> buffer;
  uint64_t hashed = 0;
};

FileSha256::FileSha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileSha256::FileSha256(FileSha256&&) noexcept = default;
FileSha256& FileSha256::operator=(FileSha256&&) noexcept = default;
FileSha256::~FileSha256() = default;

Result<FileSha256> FileSha256::open(std::string_view path) {
  auto file = open_for_read(path);
  if (!file) return file.error();
  auto state = std::make_unique<State>();
  state->file = std::move(*file);
  state->context.reset(EVP_MD_CTX_new());
  if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1) {
    return digest_failure();
  }
  return FileSha256(std::move(state));
}

// Makes one read of at most max_bytes and feeds it to the digest. It returns true only when that
// read found end of file, and false when the caller should step again.
Result<bool> FileSha256::step(size_t max_bytes) {
  // The buffer only grows: a caller whose slices vary in size does not refill it each time.
  if (state_->buffer.size() < max_bytes) state_->buffer.resize(max_bytes);
  // The platform repeats a read that a signal interrupted; any other failure ends the hash.
  auto got = state_->file.read(std::span(state_->buffer).first(max_bytes));
  if (!got) return got.error();
  if (*got == 0) return true;
  if (EVP_DigestUpdate(state_->context.get(), state_->buffer.data(), *got) != 1) {
    return digest_failure();
  }
  state_->hashed += *got;
  return false;
}

uint64_t FileSha256::hashed_bytes() const { return state_->hashed; }

// Ends the digest, so call it after step has returned true. Each byte becomes two lowercase hex
// digits, high nibble first; for example 0xa7 gives "a7", and SHA-256 gives 64 characters.
Result<std::string> FileSha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1) {
    return digest_failure();
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

// A slice_bytes of 0 reads nothing, so the first step reports end of file and this returns the
// digest of no bytes.
Result<std::string> file_sha256(std::string_view path, size_t slice_bytes) {
  auto hash = FileSha256::open(path);
  if (!hash) return hash.error();
  for (;;) {
    auto finished = hash->step(slice_bytes);
    if (!finished) return finished.error();
    if (*finished) return hash->hex_digest();
  }
}

}  // namespace platform
