// sha256_verify <windows path> <expected sha256>: runs the download engine's verification of a
// part file on the machine named by PLATFORM_ROOT. Exit code 0 when the digest matches, 1 on a
// mismatch, 2 on any other failure or a bad command line.
#include <cstdio>
#include <string>

#include "download/storage/verify.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sha256_verify <windows path> <expected sha256>\n");
    return 2;
  }
  namespace verify = lumivane_lib::download::verify;
  auto result = verify::verify_sha256(argv[1], argv[2], [] { return true; });
  if (result.ok()) return *result == verify::VerifyOutcome::Verified ? 0 : 2;
  std::fprintf(stderr, "%s\n", result.error().render().c_str());
  return result.error().code == lumivane_lib::download::ErrorCode::Sha256Mismatch ? 1 : 2;
}
