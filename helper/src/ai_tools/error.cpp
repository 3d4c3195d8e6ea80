/*
 * Maps error kinds to a catalogue row of a message key and the user text, and maps raised code
 * strings to a kind plus a third column. AiToolsError builders fill the code, key and message from
 * those rows and leave technical_detail empty.
 */
#include "ai_tools/error.h"

#include <array>

namespace lumivane_lib::ai_tools {
namespace {

// Indexed by AiToolsErrorKind. The texts are shown to users exactly as written.
constexpr std::array<ErrorCatalogueRow, kAiToolsErrorKindCount> kCatalogue = {{
    {"", "程序正在退出，暂时无法开始安装。"},  // 0
    {"", "没有找到对应的安装任务，请重新发起安装。"},  // 1
    {"", "安装程序已经启动，当前操作不能取消。"},  // 2
    {"", "当前安装状态不支持此操作。"},  // 3
    {"", "已有其他 AI 工具正在安装，请等待完成后再试。"},  // 4
    {"ai_tools.internal_error", "程序内部状态异常，请重启程序后重试。"},  // 5
    {"ai_tools.flow_failed", "无法启动安装流程，请重启程序后重试。"},  // 6
    {"ai_tools.insufficient_disk_space", "所有可用的本地磁盘空间均不足，请清理磁盘空间后重试。"},  // 7
    {"ai_tools.package_path_missing", "安装包下载完成，但没有找到安装包文件。"},  // 8
    {"ai_tools.invalid_file_name", "安装包文件名无效，请联系客服。"},  // 9
    {"ai_tools.install_arguments_unsupported", "当前安装包不支持命令行安装参数，请联系客服。"},  // 10
    {"ai_tools.install_package_format_unsupported", "安装包格式不受支持，请重新下载；如仍失败，请联系客服。"},  // 11
    {"ai_tools.exe_package_invalid", "EXE 安装包无效，请重新下载；如仍失败，请联系客服。"},  // 12
    {"ai_tools.exe_installer_start_failed", "无法启动安装程序，请重试；如仍失败，请联系客服。"},  // 13
    {"ai_tools.exe_installer_wait_failed", "无法确认安装程序是否完成，请检查软件是否已安装。"},  // 14
    {"ai_tools.exe_installer_failed", "安装程序执行失败，请重试；如仍失败，请联系客服。"},  // 15
    {"ai_tools.msix_package_invalid", "MSIX 安装包无效或与所选工具不匹配，请重新下载；如仍失败，请联系客服。"},  // 16
    {"ai_tools.msix_installer_unavailable", "Windows 应用安装服务不可用，请重启电脑后重试；如仍失败，请联系客服。"},  // 17
    {"ai_tools.msix_installer_failed", "MSIX 安装失败，请重试；如仍失败，请联系客服。"},  // 18
    {"ai_tools.msix_install_verification_failed", "无法确认 MSIX 是否安装完成，请重试；如仍失败，请联系客服。"},  // 19
    {"ai_tools.installed_info_query_failed", "无法获取已安装的 AI 工具信息，请重试。"},  // 20
    {"ai_tools.installed_info_not_loaded", "尚未获取 AI 工具信息，请刷新后重试。"},  // 21
    {"ai_tools.tool_launch_unsupported", "当前版本暂不支持启动该 AI 工具。"},  // 22
    {"ai_tools.tool_not_installed", "尚未安装该 AI 工具，请先安装后再启动。"},  // 23
    {"ai_tools.tool_launch_failed", "无法启动 AI 工具，请重试；如仍失败，请联系客服。"},  // 24
    {"ai_tools.tool_restart_unsupported", "当前版本暂不支持重启该 AI 工具。"},  // 25
    {"ai_tools.tool_restart_busy", "AI 工具正在重启，请稍后再试。"},  // 26
    {"ai_tools.tool_restart_stop_failed", "无法关闭 AI 工具，请手动退出后重试；如仍失败，请联系客服。"},  // 27
    {"ai_tools.tool_restart_start_failed", "AI 工具已关闭，但重新启动失败，请手动启动；如仍失败，请联系客服。"},  // 28
    {"ai_tools.tool_running_query_failed", "无法检测 AI 工具的运行状态，请稍后重试。"},  // 29
    {"app.relaunch_failed", "重启失败，请手动退出 Corvanta 后重新打开。"},  // 30
    {"ai_tools.codex_package_invalid", "Codex 安装包格式无效或内容不完整，请重新下载。"},  // 31
    {"ai_tools.codex_portable_install_failed", "Codex 免安装版部署失败，请关闭正在运行的 Codex 后重试。"},  // 32
    {"ai_tools.install_canceled", "安装已取消。"},  // 33
    {"ai_tools.cache_directory_unavailable", "没有找到可用的本地缓存磁盘，请检查磁盘空间和目录权限。"},  // 34
    {"ai_tools.cache_package_missing", "本地缓存的安装包已不存在，将重新下载。"},  // 35
    {"ai_tools.cache_package_invalid", "本地缓存的安装包无效，将重新下载。"},  // 36
    {"ai_tools.cache_directory_invalid", "本地缓存目录配置无效，将重新选择缓存目录。"},  // 37
    {"ai_tools.cache_volume_excluded", "当前缓存磁盘不可用，正在尝试其他磁盘。"},  // 38
    {"ai_tools.cache_disk_space_low", "当前缓存磁盘剩余空间不足，正在尝试其他磁盘。"},  // 39
    {"ai_tools.config_access_failed", "无法读取或保存程序配置，请检查目录权限。"},  // 40
    {"ai_tools.cache_access_failed", "无法访问安装包缓存目录，请检查目录权限。"},  // 41
    {"ai_tools.cache_volume_not_fixed", "缓存目录不能位于移动磁盘或网络磁盘。"},  // 42
    {"ai_tools.cache_volume_external", "缓存目录不能位于 U 盘或 USB 移动硬盘。"},  // 43
    {"ai_tools.cache_volume_unsupported", "无法识别缓存目录所在磁盘，请选择其他磁盘。"},  // 44
    {"", "无法准备 Claude Desktop 安装目录，请重试。"},  // 45
    {"", "Claude 安装包结构无效，请重新下载后重试。"},  // 46
    {"", "当前系统缺少 Git 环境，且未提供 Git 安装包，请联系客服。"},  // 47
    {"", "Claude Code 运行时文件部署失败，请重试。"},  // 48
    {"", "无法启动管理员安装进程，请重试。"},  // 49
    {"", "用户取消了管理员授权，Claude Desktop 安装未完成。"},  // 50
    {"", "无法确认管理员安装结果，请重试。"},  // 51
    {"", "Claude 安装包需要通过程序内置安装流程处理，请重试。"},  // 52
    {"", "Claude 安装文件无效，请重新下载后重试。"},  // 53
    {"", "Claude Desktop 安装失败，请重试；如仍失败，请联系客服。"},  // 54
    {"", "Git 安装失败，请重试；如仍失败，请联系客服。"},  // 55
    {"", "Claude Desktop 安装失败，请重试；如仍失败，请联系客服。"},  // 56
}};

// The count of 25 must equal the rows written. The lookup takes the first match, and two rows map
// to the same kind. The third column takes false, true or nullopt.
constexpr std::array<RaisedCode, 25> kRaisedCodes = {{
    {codes::kExePackageInvalid, AiToolsErrorKind::ExePackageInvalid, false},
    {codes::kExeInstallerStartFailed, AiToolsErrorKind::ExeInstallerStartFailed, false},
    {codes::kExeInstallerWaitFailed, AiToolsErrorKind::ExeInstallerWaitFailed, false},
    {codes::kExeInstallerFailed, AiToolsErrorKind::ExeInstallerFailed, false},
    {codes::kMsixPackageInvalid, AiToolsErrorKind::MsixPackageInvalid, false},
    {codes::kMsixInstallerUnavailable, AiToolsErrorKind::MsixInstallerUnavailable, std::nullopt},
    {codes::kMsixInstallerFailed, AiToolsErrorKind::MsixInstallerFailed, std::nullopt},
    {codes::kMsixInstallVerificationFailed, AiToolsErrorKind::MsixInstallVerificationFailed, true},
    {codes::kInstalledInfoQueryFailed, AiToolsErrorKind::InstalledInfoQueryFailed, true},
    {codes::kCodexPackageInvalid, AiToolsErrorKind::CodexPackageInvalid, false},
    {codes::kCodexProvisioningAmbiguous, AiToolsErrorKind::MsixInstallerFailed, true},
    {codes::kCodexPortableInstallFailed, AiToolsErrorKind::CodexPortableInstallFailed, true},
    {codes::kCacheDirectoryUnavailable, AiToolsErrorKind::CacheDirectoryUnavailable, false},
    {codes::kCacheDirectoryInvalid, AiToolsErrorKind::CacheDirectoryInvalid, false},
    {codes::kCacheDiskSpaceLow, AiToolsErrorKind::CacheDiskSpaceLow, true},
    {codes::kConfigIoFailed, AiToolsErrorKind::ConfigAccessFailed, false},
    {codes::kCacheIoFailed, AiToolsErrorKind::CacheAccessFailed, false},
    {codes::kCacheVolumeNotFixed, AiToolsErrorKind::CacheVolumeNotFixed, false},
    {codes::kCacheVolumeExternal, AiToolsErrorKind::CacheVolumeExternal, false},
    {codes::kCacheVolumeUnsupported, AiToolsErrorKind::CacheVolumeUnsupported, false},
    {codes::kClaudeResultFileMissing, AiToolsErrorKind::ClaudeResultFileMissing, false},
    {codes::kInvalidSourceDir, AiToolsErrorKind::ClaudeInvalidSourceDir, false},
    {codes::kClaudeMsixInstallFailed, AiToolsErrorKind::ClaudeMsixInstallFailed, false},
    {codes::kGitInstallFailed, AiToolsErrorKind::ClaudeGitInstallFailed, false},
    {codes::kClaudeInstallFailed, AiToolsErrorKind::ClaudeInstallFailed, false},
}};

// Kinds 5 to 44 are exactly the rows with a non-empty key; rows 0 to 4 and 45 to 56 have an empty
// one, so these bounds must follow the table.
bool has_catalogue_key(AiToolsErrorKind kind) {
  const auto index = static_cast<size_t>(kind);
  return index >= 5 && index <= 44;
}

}  // namespace

// at() throws std::out_of_range for an index at or past kAiToolsErrorKindCount instead of reading
// past the array.
const ErrorCatalogueRow& catalogue_row(AiToolsErrorKind kind) {
  return kCatalogue.at(static_cast<size_t>(kind));
}

// Linear scan comparing the code exactly; an unknown code gives nullopt, and a match returns the
// row by value.
std::optional<RaisedCode> raised_code(std::string_view code) {
  for (const RaisedCode& row : kRaisedCodes) {
    if (row.code == code) return row;
  }
  return std::nullopt;
}

AiToolsError AiToolsError::make(std::string_view code, AiToolsErrorKind kind, bool retryable) {
  // A kind without a key, such as 2, becomes InternalError (5), so the key is
  // ai_tools.internal_error, while code and retryable stay as passed.
  if (!has_catalogue_key(kind)) kind = AiToolsErrorKind::InternalError;
  const ErrorCatalogueRow& row = catalogue_row(kind);
  return AiToolsError{.code = std::string(code),
                      .message_key = std::string(row.message_key),
                      .user_message = std::string(row.user_message),
                      .technical_detail = std::nullopt,
                      .retryable = retryable,
                      .kind = kind};
}

// Does no remapping: the caller's key is used even for kinds whose row has none, while the user
// text still comes from the kind's row.
AiToolsError AiToolsError::with_key(std::string_view code, std::string_view message_key,
                                    AiToolsErrorKind kind, bool retryable) {
  return AiToolsError{.code = std::string(code),
                      .message_key = std::string(message_key),
                      .user_message = std::string(catalogue_row(kind).user_message),
                      .technical_detail = std::nullopt,
                      .retryable = retryable,
                      .kind = kind};
}

// Works for any kind in the table, including those with an empty key.
std::string_view AiToolsError::user_message_of(AiToolsErrorKind kind) {
  return catalogue_row(kind).user_message;
}

}  // namespace lumivane_lib::ai_tools
