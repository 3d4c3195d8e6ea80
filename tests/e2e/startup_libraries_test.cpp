// Which shared libraries KNTInstaller maps: the window kit's only when the window run is chosen,
// libcurl's only when a script posts a report, the package store's never.
// The dynamic loader reports every library it loads (LD_DEBUG=libs) on the program's standard
// error.
#include <string>

#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace knt::e2e {
namespace {

// The install window's libraries and the ones they alone bring in.
constexpr const char* kWindowLibraries[] = {"libSDL2", "libpango", "libcairo", "libglib",
                                            "libfontconfig", "libX11"};

// The kit's SVG worker's own library: the worker maps it, the installer never does.
constexpr const char* kSvgWorkerLibraries[] = {"librsvg"};

// libcurl and libraries that only it brings in.
constexpr const char* kNetworkLibraries[] = {"libcurl", "libnghttp2", "libssh2", "librtmp",
                                             "libgnutls", "libldap", "libgssapi_krb5"};

// The MSIX package store's and file hashing's libraries (the helper's business, not the installer's).
constexpr const char* kPackageLibraries[] = {"libcrypto", "libzip", "libpugixml"};

class StartupLibrariesTest : public E2eTest {
 protected:
  // Runs the real KNTInstaller from Downloads with `arguments`; what the loader reported.
  std::string loader_report(const std::string& arguments) {
    const std::string path = profile() + "\\Downloads\\Setup.exe";
    place(KNT_INSTALLER, path);
    auto child = platform::process::start({.command_line = "\"" + path + "\" " + arguments,
                                           .std_in = platform::process::Stdio::Null,
                                           .std_out = platform::process::Stdio::Null,
                                           .std_err = platform::process::Stdio::Pipe,
                                           .environment = {{"LD_DEBUG", "libs"}, {"DISPLAY", ""}}});
    EXPECT_TRUE(child.ok());
    if (!child) return {};
    std::string err;
    EXPECT_TRUE(child->collect_output(nullptr, &err, kProgramLimit).ok());
    return err;
  }

  template <size_t N>
  static std::vector<std::string> libraries_in(const std::string& report,
                                               const char* const (&libraries)[N]) {
    std::vector<std::string> found;
    for (const char* library : libraries) {
      if (report.find(std::string("find library=") + library) != std::string::npos) found.push_back(library);
    }
    return found;
  }
};

TEST_F(StartupLibrariesTest, ASilentRunMapsNoWindowNetworkOrPackageLibraryAndTheWindowRunMapsTheKit) {
  // The silent install posts no report (no SEM id was given), so libcurl is not needed either.
  const std::string silent = loader_report("/InstallSlience true");
  ASSERT_NE(silent.find("find library=libc.so.6"), std::string::npos) << "no loader report:\n" << silent;
  EXPECT_EQ(libraries_in(silent, kWindowLibraries), std::vector<std::string>{}) << silent;
  EXPECT_EQ(libraries_in(silent, kSvgWorkerLibraries), std::vector<std::string>{}) << silent;
  EXPECT_EQ(libraries_in(silent, kNetworkLibraries), std::vector<std::string>{}) << silent;
  EXPECT_EQ(libraries_in(silent, kPackageLibraries), std::vector<std::string>{}) << silent;

  // Without a display the window run ends at once, after its module brought the kit in.
  const std::string window = loader_report("");
  EXPECT_NE(window.find("KNTInstaller: the install window needs a display"), std::string::npos)
      << window;
  EXPECT_EQ(libraries_in(window, kWindowLibraries).size(), std::size(kWindowLibraries)) << window;
  EXPECT_EQ(libraries_in(window, kSvgWorkerLibraries), std::vector<std::string>{}) << window;
}

}  // namespace
}  // namespace knt::e2e
