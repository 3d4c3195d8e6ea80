// Build tool: writes the directory of an icon group resource (GRPICONDIR, as RT_GROUP_ICON holds
// it) for PNG images that go in as RT_ICON resources. Arguments: the output file, then one
// "<id>=<png file>" per image. Width and height come from the PNG's header.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
uint32_t big32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: icon_group OUT.bin ID=IMAGE.png...\n");
    return 2;
  }
  std::string out;
  put16(out, 0);
  put16(out, 1);  // icons
  put16(out, static_cast<uint32_t>(argc - 2));
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "icon_group: %s is not ID=FILE\n", argv[i]);
      return 2;
    }
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    const std::string png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The signature (8 bytes), then the IHDR chunk: length, type, width, height.
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0 || png.compare(12, 4, "IHDR") != 0) {
      std::fprintf(stderr, "icon_group: %s is no PNG\n", arg.c_str());
      return 1;
    }
    const uint32_t width = big32(png, 16), height = big32(png, 20);
    if (width == 0 || height == 0 || width > 256 || height > 256) {
      std::fprintf(stderr, "icon_group: %s is not 1 to 256 pixels square\n", arg.c_str());
      return 1;
    }
    out += static_cast<char>(width == 256 ? 0 : width);
    out += static_cast<char>(height == 256 ? 0 : height);
    out += '\0';  // colour count
    out += '\0';  // reserved
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<uint32_t>(png.size()));
    put16(out, static_cast<uint32_t>(std::stoul(arg.substr(0, eq))));
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return file ? 0 : 1;
}
