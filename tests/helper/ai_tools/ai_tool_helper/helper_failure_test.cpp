/*
 * Checks how a helper failure becomes a message, an exit code and a code text. failure_from_error
 * and brief_failure_from_error choose the exit code from the exact code text alone. Each step's
 * builder fills all three fields. The message joins the code, the source and the user text.
 * exit_code_of folds any failure code outside 1..5 into 4.
 */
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
  // Known code texts map to 3, 4 or 5. CODEX_PROVISIONING_AMBIGUOUS and any unknown text give 4,
  // whatever the kind.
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
    // The same error goes through both classifiers, so their exit codes must agree.
    const AiToolsError error = AiToolsError::make(c.code, c.kind, false);
    EXPECT_EQ(failure_from_error(error).exit_code, c.exit_code) << c.code;
    // The code text is carried over unchanged, even when it is not a known one.
    EXPECT_EQ(failure_from_error(error).code, c.code);
    // The installed check's brief form classifies the same way.
    EXPECT_EQ(brief_failure_from_error(error).exit_code, c.exit_code) << c.code;
  }
}

TEST(HelperFailure, EachStepFailureCarriesItsMessageExitCodeAndCodeText) {
  using download::manager::DownloadWaitError;
  using download::manager::DownloadWaitErrorKind;
  const AiToolsError inventory = AiToolsError::make(
      "INSTALLED_INFO_QUERY_FAILED", AiToolsErrorKind::InstalledInfoQueryFailed, true);
  const AiToolsError cache = AiToolsError::make(
      "CACHE_DIRECTORY_UNAVAILABLE", AiToolsErrorKind::CacheDirectoryUnavailable, false);
  struct Case {
    const char* name;
    HelperFailure made;
    HelperFailure expected;
  };
  // The configuration and download failures carry exit 1 and an empty code text. A digest mismatch
  // gives 2. The invalid exe gives 3 and puts its code in front of the message. The cache failure
  // prefixes "cache resolve: ".
  const Case cases[] = {
      {"installed check", brief_failure_from_error(inventory),
       {"无法获取已安装的 AI 工具信息，请重试。", 4, "INSTALLED_INFO_QUERY_FAILED"}},
      {"configuration", fetch_failure("configdata HTTP 404"), {"configdata HTTP 404", 1, ""}},
      {"cache", cache_failure(cache),
       {"cache resolve: 没有找到可用的本地缓存磁盘，请检查磁盘空间和目录权限。", 1,
        "CACHE_DIRECTORY_UNAVAILABLE"}},
      {"download", download_failure(DownloadWaitError{"download task was canceled",
                                                      DownloadWaitErrorKind::Failed}),
       {"download task was canceled", 1, ""}},
      {"digest mismatch",
       download_failure(DownloadWaitError{"3102 SHA256_MISMATCH expected=a actual=b",
                                          DownloadWaitErrorKind::ChecksumMismatch}),
       {"3102 SHA256_MISMATCH expected=a actual=b", 2, ""}},
      {"exe extension", invalid_exe_package(),
       {"EXE_PACKAGE_INVALID: EXE 安装包无效，请重新下载；如仍失败，请联系客服。", 3,
        "EXE_PACKAGE_INVALID"}},
  };
  // Each field is compared on its own, so a failure names both the field and the case.
  for (const Case& c : cases) {
    EXPECT_EQ(c.made.message, c.expected.message) << c.name;
    EXPECT_EQ(c.made.exit_code, c.expected.exit_code) << c.name;
    EXPECT_EQ(c.made.code, c.expected.code) << c.name;
  }
}

TEST(HelperFailure, MessageNamesCodeSourceAndUserMessage) {
  AiToolsError error = AiToolsError::make("MSIX_INSTALLER_FAILED",
                                          AiToolsErrorKind::MsixInstallerFailed, true);
  // With no technical_detail set, the source reads "none".
  EXPECT_EQ(failure_from_error(error).message,
            "code=MSIX_INSTALLER_FAILED source=none message=MSIX 安装失败，请重试；如仍失败，请联系客服。");
  // A set technical_detail takes the place of "none" in the source field.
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
    // The message "x" plays no part; only the failure code decides the exit code.
    EXPECT_EQ(exit_code_of(HelperFailure{"x", c.failure_code}), c.exit_code) << c.failure_code;
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper
