#include "ai_tools/ai_tool_helper/product_steps.h"

#include "ai_tools/codex/default_skills/default_skills.h"
#include "download/manager/manager.h"
#include "logging/logger.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::ai_tool_helper";

// Says in the log which step is missing where the workflow's own line would only show a user
// message.
void log_unavailable(std::string_view step, std::string_view detail) {
  logging::logger(kLogTarget).warn("corvanta_helper step_unavailable step={} detail={}", step,
                                   detail);
}

AiToolsError unavailable_route(std::string_view code, std::string_view detail) {
  return AiToolsError::make(code, AiToolsErrorKind::FlowFailed, false)
      .with_detail(std::string(detail));
}

}  // namespace

common::Expected<InstalledToolInfo, AiToolsError> ProductSteps::query_installed(AiToolId) {
  constexpr std::string_view kDetail = "installed-tool inventory is not available in this build";
  log_unavailable("installed_check", kDetail);
  return common::unexpected(
      AiToolsError::make(codes::kInstalledInfoQueryFailed,
                         AiToolsErrorKind::InstalledInfoQueryFailed, true)
          .with_detail(std::string(kDetail)));
}

common::Expected<void, std::string> ProductSteps::install_default_skills() {
  return codex::default_skills::install_default_skills();
}

common::Expected<ConfiguredPackage, std::string> ProductSteps::fetch_configuration(
    const HelperArgs&) {
  return common::unexpected(std::string("configuration fetch is not available in this build"));
}

common::Expected<std::string, AiToolsError> ProductSteps::resolve_cache_directory(
    std::string_view) {
  constexpr std::string_view kDetail = "package cache selection is not available in this build";
  log_unavailable("cache_resolve", kDetail);
  return common::unexpected(
      AiToolsError::make(codes::kCacheDirectoryUnavailable,
                         AiToolsErrorKind::CacheDirectoryUnavailable, false)
          .with_detail(std::string(kDetail)));
}

common::Expected<std::string, DownloadWaitError> ProductSteps::download_and_wait(
    const DownloadRequest& request) {
  auto committed = download::manager::download_and_wait(request.url, request.save_dir,
                                                         request.file_name,
                                                         request.expected_sha256);
  if (committed) return std::move(committed).value();
  const bool mismatch =
      committed.error().kind == download::manager::DownloadWaitErrorKind::ChecksumMismatch;
  return common::unexpected(DownloadWaitError{
      .message = committed.error().message,
      .kind = mismatch ? DownloadWaitErrorKind::ChecksumMismatch : DownloadWaitErrorKind::Failed});
}

common::Expected<void, AiToolsError> ProductSteps::install_exe(std::string_view, AiToolId,
                                                               std::string_view) {
  return common::unexpected(
      unavailable_route("EXE_ROUTE_UNAVAILABLE", "exe installer route is not available in this build"));
}

common::Expected<void, AiToolsError> ProductSteps::install_codex(
    std::string_view, const codex::CodexInstallTrace&) {
  return common::unexpected(unavailable_route(
      "CODEX_ROUTE_UNAVAILABLE", "Codex install route is not available in this build"));
}

common::Expected<void, HelperFailure> ProductSteps::install_claude(
    std::string_view, const std::vector<DependencyPackage>&) {
  return common::unexpected(HelperFailure{
      .message = "Claude install route is not available in this build",
      .exit_code = kExitOtherFailure});
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
