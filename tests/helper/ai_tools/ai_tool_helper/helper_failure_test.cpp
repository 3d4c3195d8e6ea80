#include "ai_tools/ai_tool_helper/helper_failure.h"

#include <gtest/gtest.h>

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

TEST(HelperFailure, ExitCodeByCodeText) {
  struct Case {
    std::string_view code;
    AiToolsErrorKind kind;
    uint32_t exit_code;
  };
  const Case cases[] = {
      {"EXE_PACKAGE_INVALID", AiToolsErrorKind::ExePackageInvalid, 3},
      {"MSIX_PACKAGE_INVALID", AiToolsErrorKind::MsixPackageInvalid, 3},
      {"CODEX_PACKAGE_INVALID", AiToolsErrorKind::CodexPackageInvalid, 3},
      {"CODEX_PORTABLE_INSTALL_FAILED", AiToolsErrorKind::CodexPortableInstallFailed, 5},
      {"MSIX_INSTALLER_FAILED", AiToolsErrorKind::MsixInstallerFailed, 4},
      {"CODEX_PROVISIONING_AMBIGUOUS", AiToolsErrorKind::MsixInstallerFailed, 4},
      {"EXE_INSTALLER_FAILED", AiToolsErrorKind::ExeInstallerFailed, 4},
      {"CLAUDE_INSTALL_FAILED", AiToolsErrorKind::InternalError, 4},
      // The whole code text decides, exactly.
      {"codex_package_invalid", AiToolsErrorKind::CodexPackageInvalid, 4},
      {"CODEX_PACKAGE_INVALID ", AiToolsErrorKind::CodexPackageInvalid, 4},
      // The kind never decides.
      {"SOMETHING", AiToolsErrorKind::CodexPortableInstallFailed, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_from_error(AiToolsError::make(c.code, c.kind, false)).exit_code, c.exit_code)
        << c.code;
  }
}

TEST(HelperFailure, MessageNamesCodeSourceAndUserMessage) {
  AiToolsError error = AiToolsError::make("MSIX_INSTALLER_FAILED",
                                          AiToolsErrorKind::MsixInstallerFailed, true);
  EXPECT_EQ(failure_from_error(error).message,
            "code=MSIX_INSTALLER_FAILED source=none message=MSIX 安装失败，请重试；如仍失败，请联系客服。");
  error.technical_detail = "HRESULT_0x80073CF3";
  EXPECT_EQ(failure_from_error(error).message,
            "code=MSIX_INSTALLER_FAILED source=HRESULT_0x80073CF3 message=MSIX 安装失败，请重试；如仍失败，请联系客服。");
}

TEST(HelperFailure, ProcessExitCodes) {
  struct Case {
    uint32_t failure_code;
    uint32_t exit_code;
  };
  // A failure never ends the process with 0, nor with a code the installer does not define.
  const Case cases[] = {{0, 4}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 4}, {255, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(exit_code_of(HelperFailure{"x", c.failure_code}), c.exit_code) << c.failure_code;
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper
