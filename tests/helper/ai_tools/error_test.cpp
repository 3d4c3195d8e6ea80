/*
 * Tests the error catalogue and the values built from it. Each AiToolsErrorKind indexes one
 * catalogue row holding a message key and a user message. AiToolsError::make and with_key fill an
 * error from that row. user_message_of reads a row directly, and raised_code maps a code text to a
 * kind and an optional retryable flag.
 */
#include "ai_tools/error.h"

#include <array>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace lumivane_lib::ai_tools {
namespace {

// Hashes the bytes of text with SHA-256 through OpenSSL's one-shot EVP_Digest. It returns the
// digest as lowercase hex, 64 characters for the 32-byte result.
std::string sha256_hex(const std::string& text) {
  // Sized for the largest digest OpenSSL supports; length receives the number of bytes actually
  // written.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  // {:02x} pads each byte to two digits, so a byte 0x0a gives "0a" and the text stays exactly
  // twice the digest length.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Every row as "kind<TAB>key<TAB>message<LF>", hashed: one check over the whole table as the
// product's documentation lists it (no key for kinds 0 to 4 and 45 to 56).
TEST(ErrorCatalogue, WholeTableMatchesItsChecksum) {
  std::string table;
  // Walks every kind from 0 to kAiToolsErrorKindCount - 1. Adding a kind, or changing any key or
  // message, changes the hashed text and so fails the check.
  for (size_t kind = 0; kind < kAiToolsErrorKindCount; ++kind) {
    const ErrorCatalogueRow& row = catalogue_row(static_cast<AiToolsErrorKind>(kind));
    table += fmt::format("{}\t{}\t{}\n", kind, row.message_key, row.user_message);
  }
  EXPECT_EQ(sha256_hex(table), "3d98944930602c77dea27c126bf7be30b3e56188db0bf4fe43305a812e6ef72f");
}

TEST(ErrorCatalogue, SampleRows) {
  struct Case {
    AiToolsErrorKind kind;
    const char* key;
    const char* message;
  };
  // The last two kinds share one message, and both have an empty key, as do all kinds outside 5 to
  // 44.
  const Case cases[] = {
      {AiToolsErrorKind::ShuttingDown, "", "程序正在退出，暂时无法开始安装。"},
      {AiToolsErrorKind::InternalError, "ai_tools.internal_error", "程序内部状态异常，请重启程序后重试。"},
      {AiToolsErrorKind::ExePackageInvalid, "ai_tools.exe_package_invalid",
       "EXE 安装包无效，请重新下载；如仍失败，请联系客服。"},
      {AiToolsErrorKind::AppRelaunchFailed, "app.relaunch_failed",
       "重启失败，请手动退出 Corvanta 后重新打开。"},
      {AiToolsErrorKind::CacheVolumeUnsupported, "ai_tools.cache_volume_unsupported",
       "无法识别缓存目录所在磁盘，请选择其他磁盘。"},
      {AiToolsErrorKind::ClaudeMsixInstallFailed, "", "Claude Desktop 安装失败，请重试；如仍失败，请联系客服。"},
      {AiToolsErrorKind::ClaudeInstallFailed, "", "Claude Desktop 安装失败，请重试；如仍失败，请联系客服。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogue_row(c.kind).message_key, c.key);
    EXPECT_EQ(catalogue_row(c.kind).user_message, c.message);
  }
}

// Kinds 0 to 4 and 45 and up must have an empty key. Kind 30 is the only key outside the
// "ai_tools." prefix.
TEST(ErrorCatalogue, KeysOfKindsFiveToFortyFour) {
  for (size_t kind = 0; kind < kAiToolsErrorKindCount; ++kind) {
    const std::string_view key = catalogue_row(static_cast<AiToolsErrorKind>(kind)).message_key;
    if (kind < 5 || kind > 44) {
      EXPECT_TRUE(key.empty()) << kind;
    } else if (kind == 30) {
      EXPECT_EQ(key, "app.relaunch_failed");
    } else {
      EXPECT_TRUE(key.starts_with("ai_tools.")) << kind;
    }
  }
}

// make takes the code text, the kind and the retryable flag; the key and the message come from the
// kind's catalogue row. technical_detail stays empty.
TEST(AiToolsError, MakeFillsKeyAndMessageWithoutDetail) {
  const AiToolsError error =
      AiToolsError::make(codes::kCacheDiskSpaceLow, AiToolsErrorKind::CacheDiskSpaceLow, true);
  EXPECT_EQ(error.code, "CACHE_DISK_SPACE_LOW");
  EXPECT_EQ(error.message_key, "ai_tools.cache_disk_space_low");
  EXPECT_EQ(error.user_message, "当前缓存磁盘剩余空间不足，正在尝试其他磁盘。");
  EXPECT_EQ(error.technical_detail, std::nullopt);
  EXPECT_TRUE(error.retryable);
  EXPECT_EQ(error.kind, AiToolsErrorKind::CacheDiskSpaceLow);

  // A code text is independent of the key.
  const AiToolsError config =
      AiToolsError::make(codes::kConfigIoFailed, AiToolsErrorKind::ConfigAccessFailed, false);
  // The key follows the kind: code CONFIG_IO_FAILED with ConfigAccessFailed yields
  // ai_tools.config_access_failed.
  EXPECT_EQ(config.message_key, "ai_tools.config_access_failed");
}

// Passing a kind that has no catalogue key to make does not give an error with an empty key. The
// result is switched to InternalError with that kind's key.
TEST(AiToolsError, KindsWithoutKeyAreNotRaisedByMake) {
  const AiToolsError error = AiToolsError::make("X", AiToolsErrorKind::ShuttingDown, false);
  EXPECT_EQ(error.kind, AiToolsErrorKind::InternalError);
  EXPECT_EQ(error.message_key, "ai_tools.internal_error");
}

// with_key takes the key from its argument, not from the catalogue. Kinds whose rows have no key
// can therefore still carry one, while the user message still comes from the kind's row.
TEST(AiToolsError, ClaudeErrorsCarryTheirOwnKeys) {
  const AiToolsError missing = AiToolsError::with_key(
      codes::kClaudeResultFileMissing, kClaudeResultFileMissingKey,
      AiToolsErrorKind::ClaudeResultFileMissing, false);
  EXPECT_EQ(missing.message_key, "ai_tools.claude_result_file_missing");
  EXPECT_EQ(missing.user_message, "无法确认管理员安装结果，请重试。");
  struct Case {
    std::string_view code;
    AiToolsErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {codes::kInvalidSourceDir, AiToolsErrorKind::ClaudeInvalidSourceDir,
       "Claude 安装文件无效，请重新下载后重试。"},
      {codes::kClaudeMsixInstallFailed, AiToolsErrorKind::ClaudeMsixInstallFailed,
       "Claude Desktop 安装失败，请重试；如仍失败，请联系客服。"},
      {codes::kGitInstallFailed, AiToolsErrorKind::ClaudeGitInstallFailed,
       "Git 安装失败，请重试；如仍失败，请联系客服。"},
      {codes::kClaudeInstallFailed, AiToolsErrorKind::ClaudeInstallFailed,
       "Claude Desktop 安装失败，请重试；如仍失败，请联系客服。"},
  };
  // Four kinds share one key, yet each error keeps its own kind and message. raised_code maps each
  // code back to that same kind.
  for (const Case& c : cases) {
    const AiToolsError error =
        AiToolsError::with_key(c.code, kClaudeElevatedResultKey, c.kind, false);
    EXPECT_EQ(error.message_key, "ai_tools.claude_elevated_result");
    EXPECT_EQ(error.user_message, c.message);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(raised_code(c.code)->kind, c.kind);
  }
}

// Unlike make, user_message_of also answers for keyless kinds such as ShuttingDown and does not
// fall back to InternalError.
TEST(AiToolsError, UserMessageOfAnyKind) {
  EXPECT_EQ(AiToolsError::user_message_of(AiToolsErrorKind::ShuttingDown),
            "程序正在退出，暂时无法开始安装。");
  EXPECT_EQ(AiToolsError::user_message_of(AiToolsErrorKind::ClaudeGitMissing),
            "当前系统缺少 Git 环境，且未提供 Git 安装包，请联系客服。");
}

TEST(AiToolsError, RaisedCodeTable) {
  struct Case {
    std::string_view code;
    AiToolsErrorKind kind;
    std::optional<bool> retryable;
  };
  // Code and kind are not one to one: CODEX_PROVISIONING_AMBIGUOUS maps to MsixInstallerFailed,
  // yet is retryable. Two codes leave retryable unset (nullopt).
  const Case cases[] = {
      {"EXE_PACKAGE_INVALID", AiToolsErrorKind::ExePackageInvalid, false},
      {"EXE_INSTALLER_START_FAILED", AiToolsErrorKind::ExeInstallerStartFailed, false},
      {"EXE_INSTALLER_WAIT_FAILED", AiToolsErrorKind::ExeInstallerWaitFailed, false},
      {"EXE_INSTALLER_FAILED", AiToolsErrorKind::ExeInstallerFailed, false},
      {"MSIX_PACKAGE_INVALID", AiToolsErrorKind::MsixPackageInvalid, false},
      {"MSIX_INSTALLER_UNAVAILABLE", AiToolsErrorKind::MsixInstallerUnavailable, std::nullopt},
      {"MSIX_INSTALLER_FAILED", AiToolsErrorKind::MsixInstallerFailed, std::nullopt},
      {"MSIX_INSTALL_VERIFICATION_FAILED", AiToolsErrorKind::MsixInstallVerificationFailed, true},
      {"INSTALLED_INFO_QUERY_FAILED", AiToolsErrorKind::InstalledInfoQueryFailed, true},
      {"CODEX_PACKAGE_INVALID", AiToolsErrorKind::CodexPackageInvalid, false},
      {"CODEX_PROVISIONING_AMBIGUOUS", AiToolsErrorKind::MsixInstallerFailed, true},
      {"CODEX_PORTABLE_INSTALL_FAILED", AiToolsErrorKind::CodexPortableInstallFailed, true},
      {"CACHE_DIRECTORY_UNAVAILABLE", AiToolsErrorKind::CacheDirectoryUnavailable, false},
      {"CACHE_DIRECTORY_INVALID", AiToolsErrorKind::CacheDirectoryInvalid, false},
      {"CACHE_DISK_SPACE_LOW", AiToolsErrorKind::CacheDiskSpaceLow, true},
      {"CONFIG_IO_FAILED", AiToolsErrorKind::ConfigAccessFailed, false},
      {"CACHE_IO_FAILED", AiToolsErrorKind::CacheAccessFailed, false},
      {"CACHE_VOLUME_NOT_FIXED", AiToolsErrorKind::CacheVolumeNotFixed, false},
      {"CACHE_VOLUME_EXTERNAL", AiToolsErrorKind::CacheVolumeExternal, false},
      {"CACHE_VOLUME_UNSUPPORTED", AiToolsErrorKind::CacheVolumeUnsupported, false},
      {"CLAUDE_RESULT_FILE_MISSING", AiToolsErrorKind::ClaudeResultFileMissing, false},
  };
  for (const Case& c : cases) {
    auto row = raised_code(c.code);
    // Stops at the first unknown code, since row-> below would otherwise read an empty optional.
    ASSERT_TRUE(row.has_value()) << c.code;
    EXPECT_EQ(row->kind, c.kind) << c.code;
    EXPECT_EQ(row->retryable, c.retryable) << c.code;
  }
  // An unlisted code gives no row at all rather than a fallback kind.
  EXPECT_EQ(raised_code("SOMETHING_ELSE"), std::nullopt);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools
