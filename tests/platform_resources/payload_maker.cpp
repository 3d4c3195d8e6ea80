// Writes the large test payload to the file named by its argument (run by the build).
#include <cstdio>
#include <fstream>
#include <vector>

#include "payload_pattern.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: resource_payload_maker FILE\n");
    return 2;
  }
  std::vector<char> bytes(knt::test::kPayloadSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(knt::test::payload_byte(i));
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "resource_payload_maker: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
