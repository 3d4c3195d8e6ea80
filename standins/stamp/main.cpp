// Writes the stamp of the built stand-ins folder (platform/system_programs.h): the versions of the
// machine.db parts this build's programs work with. Run by the build: knt_standins_stamp <folder>.
#include <cstdio>

#include "platform/system_programs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: knt_standins_stamp FOLDER\n", stderr);
    return 2;
  }
  if (platform::Status written = platform::write_standins_stamp(argv[1]); !written) {
    std::fprintf(stderr, "knt_standins_stamp: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}
