/*
 * Tests the pure preflight helpers with fixed inputs and literal results: lenient four-part
 * version parsing and comparison, architecture name normalisation and package-on-system
 * compatibility, and the dependency check that lists the declared packages the installed list does
 * not satisfy.
 */
#include <gtest/gtest.h>

#include "ai_tools/codex/preflight/architecture.h"
#include "ai_tools/codex/preflight/dependencies.h"
#include "ai_tools/codex/preflight/versions.h"

namespace lumivane_lib::ai_tools::codex::preflight {
namespace {

TEST(PreflightVersions, PartsAreLenient) {
  EXPECT_EQ(parse_version("10.0.19041.0"), (Version{10, 0, 19041, 0}));
  // A leading plus is accepted, the non-numeric "x" and the empty part each read as 0, and parts
  // past the fourth (the 5) are dropped.
  EXPECT_EQ(parse_version("+1.x..4.5"), (Version{1, 0, 0, 4}));
  // 4294967296 is one past the largest 32-bit value; it reads as 0 rather than failing, and the
  // following 2 still lands in the second slot.
  EXPECT_EQ(parse_version("4294967296.2"), (Version{0, 2, 0, 0}));
  EXPECT_EQ(parse_version(""), (Version{0, 0, 0, 0}));
  EXPECT_LT(compare_versions("10.0.19041.0", "10.0.19045.3803"), 0);
  EXPECT_EQ(compare_versions("1.2", "1.2.0.0"), 0);
  // Parts are compared from the left, so 26.2 wins at the second part whatever follows.
  EXPECT_GT(compare_versions("26.2.0.0", "26.1.99.99"), 0);
}

TEST(PreflightArchitecture, NamesAndCompatibility) {
  EXPECT_EQ(normalize_architecture(" AMD64 "), "x64");
  EXPECT_EQ(normalize_architecture("i686"), "x86");
  EXPECT_EQ(normalize_architecture("AArch64"), "arm64");
  EXPECT_EQ(normalize_architecture("ARM"), "arm");
  struct Case {
    const char* package;
    const char* system;
    bool compatible;
  };
  const Case cases[] = {
      {"x86", "x64", true},   {"x86", "arm64", true}, {"x64", "arm64", true},
      {"x64", "x86", false},  {"arm64", "x64", false}, {"neutral", "x86", true},
      {"arm", "arm", true},   {"arm", "arm64", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_architecture_compatible(c.package, c.system), c.compatible)
        << c.package << " on " << c.system;
  }
}

// The lowercase installed VCLibs satisfies the declared name, and 14.0.33519 is at least
// 14.0.30704, even though arm64 is declared. Xaml 8.2310 is below 8.2400, and WindowsAppRuntime is
// not installed at all.
TEST(PreflightDependencies, NameWithoutCaseVersionNotLowerArchitectureIgnored) {
  const std::vector<InstalledPackage> installed = {
      {.name = "microsoft.vclibs.140.00.uwpdesktop", .version = "14.0.33519.0"},
      {.name = "Microsoft.UI.Xaml.2.8", .version = "8.2310.30001.0"},
  };
  const std::vector<PackageDependency> declared = {
      {.name = "Microsoft.VCLibs.140.00.UWPDesktop", .min_version = "14.0.30704.0",
       .processor_architecture = "arm64"},
      {.name = "Microsoft.UI.Xaml.2.8", .min_version = "8.2400.0.0", .processor_architecture = "x64"},
      {.name = "Microsoft.WindowsAppRuntime.1.5", .min_version = std::nullopt,
       .processor_architecture = std::nullopt},
  };
  EXPECT_EQ(missing_dependencies(declared, installed),
            (std::vector<std::string>{"Microsoft.UI.Xaml.2.8>=8.2400.0.0 arch=x64",
                                      "Microsoft.WindowsAppRuntime.1.5>=0.0.0.0 arch=any"}));
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::preflight
