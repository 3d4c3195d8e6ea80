// sha256_verify <windows path> <expected sha256>: runs the download engine's verification of a
// part file on the machine named by PLATFORM_ROOT, in the slices the worker hashes per turn.
// Exit code 0 when the digest matches, 1 on a mismatch, 2 on any other failure or a bad command
// line.
#include <cstdio>
#include <string>

#include "download/storage/verify.h"

namespace verify = lumivane_lib::download::verify;
using lumivane_lib::download::DownloadResult;

namespace {

DownloadResult<void> verify_part(const char* path, const char* expected) {
  auto digest = verify::PartDigest::open(path);
  if (!digest) return lumivane_lib::download::fail(digest.error());
  for (bool ended = false; !ended;) {
    auto step = digest->step(verify::kSliceSize);
    if (!step) return lumivane_lib::download::fail(step.error());
    ended = *step;
  }
  return digest->check(expected);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sha256_verify <windows path> <expected sha256>\n");
    return 2;
  }
  auto result = verify_part(argv[1], argv[2]);
  if (result.ok()) return 0;
  std::fprintf(stderr, "%s\n", result.error().render().c_str());
  return result.error().code == lumivane_lib::download::ErrorCode::Sha256Mismatch ? 1 : 2;
}
