// The resource table built into this test program by knt_add_resources: text and numeric types and
// names, a program and a large payload made by the build, an empty file, and the test override.
#include "platform/resources.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "payload_pattern.h"
#include "platform/errors.h"

namespace {

namespace res = platform::resources;

// Reads a whole file as bytes; a file that cannot be opened gives an empty string, which the
// callers' size checks catch.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string as_text(std::span<const uint8_t> bytes) {
  // The length is passed with the pointer, so NUL bytes inside a resource are kept in the string.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One ELF section: its name and its file contents, left empty when the section has no bytes in the
// file.
struct Section {
  std::string name;
  std::string bytes;
};

// The sections of a 64-bit ELF file held in `elf` (empty when it is not one).
std::vector<Section> elf_sections(const std::string& elf) {
  Elf64_Ehdr header;
  // Input shorter than the header or without the ELF magic gives no sections.
  if (elf.size() < sizeof header || elf.compare(0, SELFMAG, ELFMAG) != 0) return {};
  // Copied out with memcpy because the string's buffer carries no alignment for the header struct.
  std::memcpy(&header, elf.data(), sizeof header);
  // Reads the section header at `index`; one that would run past the end comes back zeroed, so a
  // damaged table gives empty entries instead of a read beyond the buffer.
  auto section_at = [&](std::size_t index) {
    Elf64_Shdr section{};
    const std::size_t at = header.e_shoff + index * sizeof section;
    if (at + sizeof section <= elf.size()) std::memcpy(&section, elf.data() + at, sizeof section);
    return section;
  };
  // The header table entry at e_shstrndx is the string table that every sh_name is an offset into.
  const Elf64_Shdr names = section_at(header.e_shstrndx);
  std::vector<Section> sections;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr section = section_at(i);
    if (names.sh_offset + section.sh_name >= elf.size()) continue;
    // The name is read as a C string from the string table, so it ends at that table's NUL.
    Section found{elf.c_str() + names.sh_offset + section.sh_name, ""};
    // NOBITS sections such as .bss take no bytes in the file, and a section running past the end
    // is not copied; both keep empty bytes.
    if (section.sh_type != SHT_NOBITS && section.sh_offset + section.sh_size <= elf.size()) {
      found.bytes = elf.substr(section.sh_offset, section.sh_size);
    }
    sections.push_back(std::move(found));
  }
  return sections;
}

// Returns the first section with that name, or null; the pointer is valid only while `sections`
// lives.
const Section* find_section(const std::vector<Section>& sections, const std::string& name) {
  for (const Section& section : sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

TEST(Resources, TextTypeAndNameMatchWithoutCase) {
  const std::string expected = read_file(KNT_GLOBAL_VAR_FILE);
  ASSERT_FALSE(expected.empty());
  // The three spellings differ only in case, and each must yield the source file's bytes.
  for (auto [type, name] : {std::pair{"LUA", "GLOBAL_VAR.LUAC"},
                            {"lua", "global_var.luac"},
                            {"Lua", "Global_Var.Luac"}}) {
    auto found = res::find(type, name);
    ASSERT_TRUE(found.ok()) << type << " " << name << ": " << found.error().message;
    EXPECT_EQ(as_text(*found), expected);
  }
}

TEST(Resources, NumericTypeAndIdMatchByValue) {
  const std::string program = read_file(KNT_PAYLOAD_MAKER_FILE);
  // Over a thousand bytes shows a real program was read, not an empty string from a failed open.
  ASSERT_GT(program.size(), 1000u);
  EXPECT_EQ(res::numeric_name(252), "#252");
  for (auto [type, name] : {std::pair{res::numeric_name(10), res::numeric_name(252)},
                            {std::string("#010"), std::string("#0252")}}) {
    auto found = res::find(type, name);
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(as_text(*found), program) << "the program built by the build, byte for byte";
  }
}

// A release build embeds a program without its debug sections and keeps them in <build>/bin/.debug,
// named by the embedded copy's debug link; the program the build made still has them.
TEST(Resources, EmbeddedProgramLeavesItsDebugSectionsBesideTheBuild) {
  const std::string built_file = read_file(KNT_PAYLOAD_MAKER_BUILT);
  const auto built = elf_sections(built_file);
  // The built program must carry debug info, or its absence from the embedded copy would prove
  // nothing.
  ASSERT_NE(find_section(built, ".debug_info"), nullptr) << "the test program is built with -g";
  auto found = res::find("#10", "#252");
  ASSERT_TRUE(found.ok()) << found.error().message;
  if (!KNT_SPLIT_DEBUG_INFO) {  // a Debug build embeds programs as they are built
    EXPECT_EQ(as_text(*found), built_file);
    return;
  }
  const auto embedded = elf_sections(as_text(*found));
  ASSERT_NE(find_section(embedded, ".text"), nullptr);
  EXPECT_EQ(find_section(embedded, ".debug_info"), nullptr);
  const Section* link = find_section(embedded, ".gnu_debuglink");
  ASSERT_NE(link, nullptr);
  // The debug link section holds a NUL-ended file name followed by padding and a checksum; c_str
  // stops at the first NUL so only the name is compared.
  EXPECT_EQ(std::string(link->bytes.c_str()), "resource_payload_maker.debug");

  const auto debug = elf_sections(read_file(KNT_PAYLOAD_MAKER_DEBUG));
  const Section* info = find_section(debug, ".debug_info");
  ASSERT_NE(info, nullptr);
  // The split-off debug file must hold the built program's debug info byte for byte.
  EXPECT_EQ(info->bytes, find_section(built, ".debug_info")->bytes);
}

TEST(Resources, LargePayloadMadeByTheBuildIsWhole) {
  auto found = res::find("_7Z", "app.7z");
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_EQ(found->size(), knt::test::kPayloadSize);
  // Mismatches are counted and checked once rather than failing per byte across millions of bytes.
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < found->size(); ++i) {
    if ((*found)[i] != knt::test::payload_byte(i)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Resources, EmptyFileIsAnEmptyResource) {
  auto found = res::find("LUA", "EMPTY.LUAC");
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_TRUE(found->empty());
}

TEST(Resources, MissingTypeIs1813AndMissingNameIs1814) {
  struct Case {
    const char* type;
    const char* name;
    uint32_t code;
  };
  // Types fail before names: a text "10" is not the numeric type #10, and "#" with no digits is no
  // numeric name.
  const Case cases[] = {
      {"ZIP", "#249", platform::win32::kResourceTypeNotFound},
      {"10", "#252", platform::win32::kResourceTypeNotFound},  // a text type "10" is not #10
      {"#11", "#252", platform::win32::kResourceTypeNotFound},
      {"LUA", "INSTSCRIPT.LUAC", platform::win32::kResourceNameNotFound},
      {"LUA", "#252", platform::win32::kResourceNameNotFound},
      {"#10", "252", platform::win32::kResourceNameNotFound},
      {"#10", "#251", platform::win32::kResourceNameNotFound},
      {"#10", "#", platform::win32::kResourceNameNotFound},
  };
  for (const Case& c : cases) {
    auto found = res::find(c.type, c.name);
    ASSERT_FALSE(found.ok()) << c.type << " " << c.name;
    EXPECT_EQ(found.code(), c.code) << c.type << " " << c.name;
    // Every failure carries a message, not just a code.
    EXPECT_FALSE(found.error().message.empty());
  }
}

TEST(Resources, TestTableReplacesTheProgramTableUntilRestored) {
  // The test table replaces the whole program table, and its second entry holds a NUL byte to show
  // binary contents survive.
  res::set_table_for_testing(
      {{"LUA", "INSTSCRIPT.LUAC", "return 1"},
       {res::numeric_name(10), res::numeric_name(252), std::string("\0x", 2)}});
  auto script = res::find("lua", "instscript.luac");
  ASSERT_TRUE(script.ok()) << script.error().message;
  EXPECT_EQ(as_text(*script), "return 1");
  auto helper = res::find("#10", "#252");
  ASSERT_TRUE(helper.ok());
  EXPECT_EQ(as_text(*helper), std::string("\0x", 2));
  // Built-in entries are gone while the test table is set; a type the test table lacks reports
  // type-not-found.
  EXPECT_EQ(res::find("LUA", "GLOBAL_VAR.LUAC").code(), platform::win32::kResourceNameNotFound);
  EXPECT_EQ(res::find("_7Z", "APP.7Z").code(), platform::win32::kResourceTypeNotFound);

  // Until this call every lookup goes to the test table; afterwards the test's script is gone and
  // the built-in entry returns with the file's bytes.
  res::restore_program_table();
  EXPECT_EQ(res::find("LUA", "INSTSCRIPT.LUAC").code(), platform::win32::kResourceNameNotFound);
  auto restored = res::find("LUA", "GLOBAL_VAR.LUAC");
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(as_text(*restored), read_file(KNT_GLOBAL_VAR_FILE));
}

}  // namespace
