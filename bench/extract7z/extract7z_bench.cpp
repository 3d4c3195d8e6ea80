// Extracts a 7z archive of the machine into a folder of the machine, as the payload extraction
// does with a file: extract7z_bench ARCHIVE FOLDER (Windows paths; PLATFORM_ROOT names the
// machine). Prints the result code; the exit code is 0 only for success.
#include <cstdio>

#include "kntbase/extract7z.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extract7z_bench ARCHIVE FOLDER\n");
    return 2;
  }
  auto stream = kntsetup::FileInStream::Open(argv[1]);
  if (!stream) {
    std::fprintf(stderr, "extract7z_bench: %s\n", stream.error().message.c_str());
    return 1;
  }
  const int result = kntsetup::Extract7zToFolder(**stream, argv[2], nullptr, nullptr);
  if (result != kntsetup::kSzOk) std::fprintf(stderr, "extract7z_bench: result %d\n", result);
  return result == kntsetup::kSzOk ? 0 : 1;
}
