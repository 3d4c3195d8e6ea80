/*
 * Tests the helpers that turn a configured package name into a file name and a cache folder.
 * last_path_component treats both separators alike and keeps only the final name. It returns
 * nothing when that name is empty, ".", "..", a bare root, a drive, a share or a device prefix.
 * package_file_name uses a default for each tool kind when no usable name is left. The last test
 * joins every hostile name to the tool folder and checks that the result stays directly inside it,
 * both before and after normalizing.
 */
#include "ai_tools/ai_tool_helper/package_path.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

TEST(PackagePath, LastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  // Trailing separators and a final "." are skipped, so "dir/" and "dir/." both give "dir". A
  // final ".." gives nothing instead of climbing a level. A drive prefix with no separator, as in
  // "C:evil.exe", still yields the name after it.
  const Case cases[] = {
      {"Codex.msix", "Codex.msix"},
      {"builds/win/Codex.msix", "Codex.msix"},
      {"builds\\win\\Codex.msix", "Codex.msix"},
      {"dir/", "dir"},
      {"dir/.", "dir"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"/", std::nullopt},
      {"C:", std::nullopt},
      {"C:\\", std::nullopt},
      {"C:evil.exe", "evil.exe"},
      {"C:\\Windows\\evil.exe", "evil.exe"},
      {"\\\\server\\share", std::nullopt},
      {"\\\\server\\share\\x.exe", "x.exe"},
      {"\\\\?\\C:\\", std::nullopt},
      {"\\\\?\\UNC\\server\\share", std::nullopt},
      {"\\\\.\\PhysicalDrive0", std::nullopt},
      {"..\\..\\..\\Windows\\System32\\evil.exe", "evil.exe"},
  };
  // Streaming the input path into the failure message names the case that broke.
  for (const Case& c : cases) EXPECT_EQ(last_path_component(c.path), c.expected) << c.path;
}

TEST(PackagePath, DefaultsAndFolders) {
  // Empty, "." and ".." have no usable last component, so each kind falls back to its own default
  // name; "x/Codex-2.msix" keeps only its last component.
  EXPECT_EQ(package_file_name("..", HelperToolKind::OpenCode), "OpenCode.exe");
  EXPECT_EQ(package_file_name(".", HelperToolKind::DsHarness), "DeepSeek Harness.exe");
  EXPECT_EQ(package_file_name("", HelperToolKind::Claude), "Claude.zip");
  EXPECT_EQ(package_file_name("x/Codex-2.msix", HelperToolKind::Codex), "Codex-2.msix");
  EXPECT_EQ(tool_cache_folder("D:\\Corvanta_cache", AiToolId::ChatGptCodex),
            "D:\\Corvanta_cache\\ai_tools\\chatgpt_codex");
  EXPECT_EQ(tool_cache_folder("D:\\Corvanta_cache", AiToolId::OpenCode),
            "D:\\Corvanta_cache\\ai_tools\\opencode");
  // Surrounding whitespace, including tab and newline, is trimmed and letters are lowercased, so a
  // configured digest compares equal whatever its case or padding.
  EXPECT_EQ(expected_digest(" ABCdef0\t\n"), "abcdef0");
}

// Whatever the configuration's file name, the package lands directly in the tool's folder.
TEST(PackagePath, AConfiguredNameCannotLeaveTheToolFolder) {
  const std::string folder = tool_cache_folder("C:\\Corvanta_cache", AiToolId::Hermes);
  const char* hostile[] = {
      "..",           "../..",          "..\\..\\x.exe",    "/etc/passwd",   "C:\\x.exe",
      "C:..\\x.exe",  "C:..",           "\\\\host\\s\\..",  "a/../../..",    "x.exe/..",
      "\\\\?\\C:\\..", "./.",           "sub\\..\\..\\y.exe", "x/./../z"};
  // For a name such as "x.exe/..", reducing it to a last component still leaves no separator and
  // no "..", so the joined path's parent is the tool folder.
  for (const char* name : hostile) {
    const std::string file = package_file_name(name, HelperToolKind::Hermes);
    EXPECT_FALSE(file.empty()) << name;
    EXPECT_NE(file, ".") << name;
    EXPECT_NE(file, "..") << name;
    EXPECT_EQ(file.find_first_of("\\/"), std::string::npos) << name;
    const std::string path = platform::path::join(folder, file);
    EXPECT_EQ(platform::path::parent(path), folder) << name;
    // Normalizing resolves "." and ".." steps. If the file name could still be "..", the parent
    // after normalizing would be the ai_tools folder, not the tool folder.
    auto normalized = platform::path::normalize(path);
    ASSERT_TRUE(normalized.ok()) << name;
    EXPECT_EQ(platform::path::parent(*normalized), folder) << name;
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper
