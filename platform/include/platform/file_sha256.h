// The SHA-256 of a file of the machine, read in slices: a caller that must stay responsive (the
// download worker's verification) hashes one slice per turn; others hash the whole file at once.
// Errors: those of opening and reading the file (file.h); a digest that OpenSSL could not
// compute is code 0 with the text "the SHA-256 digest could not be computed".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

class FileSha256 {
 public:
  // Opens the file for reading and starts the digest.
  static Result<FileSha256> open(std::string_view path);
  FileSha256(FileSha256&&) noexcept;
  FileSha256& operator=(FileSha256&&) noexcept;
  ~FileSha256();

  // Hashes the next slice of at most `max_bytes` (one read); true once the file's end was read.
  Result<bool> step(size_t max_bytes);
  // Bytes hashed so far: the offset of the next read.
  uint64_t hashed_bytes() const;
  // The lower-case hex digest, once step has answered true.
  Result<std::string> hex_digest();

 private:
  struct State;
  explicit FileSha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The lower-case hex SHA-256 of the whole file, read in slices of `slice_bytes`.
Result<std::string> file_sha256(std::string_view path, size_t slice_bytes = 64 * 1024);

}  // namespace platform
