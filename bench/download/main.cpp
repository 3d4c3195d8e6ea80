// download_bench <url> <save dir> <file name> <expected sha256>: downloads through the engine's
// download_and_wait on the machine named by PLATFORM_ROOT (save dir is a Windows path there),
// with the helper's log on standard error (CORVANTA_HELPER_LOG) and its stage lines on standard
// output. Prints the committed path on success. Exit code 0 on success, 2 on a digest mismatch,
// 1 on any other failure or a bad command line.
#include <cstdio>

#include "download/manager/manager.h"
#include "logging/logger.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: download_bench <url> <save dir> <file name> <sha256>\n");
    return 1;
  }
  lumivane_lib::logging::install_from_environment();
  namespace manager = lumivane_lib::download::manager;
  auto result = manager::download_and_wait(argv[1], argv[2], argv[3], argv[4]);
  if (result) {
    std::fprintf(stderr, "%s\n", result->c_str());
    return 0;
  }
  std::fprintf(stderr, "%s\n", result.error().message.c_str());
  return result.error().kind == manager::DownloadWaitErrorKind::ChecksumMismatch ? 2 : 1;
}
