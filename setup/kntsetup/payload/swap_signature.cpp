// knt_swap_signature IN OUT: writes IN to OUT with its first two bytes exchanged. The installer
// stores its payload archive this way so that the resource does not begin with the 7z signature;
// the extraction exchanges them back.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: knt_swap_signature IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "knt_swap_signature: cannot read %s\n", argv[1]);
    return 1;
  }
  if (bytes.size() < 2) {
    std::fprintf(stderr, "knt_swap_signature: %s is shorter than two bytes\n", argv[1]);
    return 1;
  }
  std::swap(bytes[0], bytes[1]);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "knt_swap_signature: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
