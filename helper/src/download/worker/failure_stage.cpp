/*
 * Names the stages of a download and assigns an error code to a stage by the leading digits of its
 * code text.
 */
#include "download/worker/failure_stage.h"

namespace lumivane_lib::download::worker {

std::string_view stage_name(DownloadFailureStage stage) {
  switch (stage) {
    case DownloadFailureStage::Prepare:
      return "prepare";
    case DownloadFailureStage::Transfer:
      return "transfer";
    case DownloadFailureStage::Flush:
      return "flush";
    case DownloadFailureStage::Metadata:
      return "metadata";
    case DownloadFailureStage::Verify:
      return "verify";
    case DownloadFailureStage::Finalize:
      return "finalize";
  }
  // An out-of-range value falls back to "transfer", matching failure_stage's default.
  return "transfer";
}

DownloadFailureStage failure_stage(ErrorCode code) {
  const std::string_view text = code_text(code);
  if (text.starts_with("12")) return DownloadFailureStage::Metadata;
  if (text.starts_with("31")) return DownloadFailureStage::Verify;
  // These prefixes are tested before the general "30", so "3007…" is Flush and "3008…" is Finalize
  // while "3001…" is Prepare; any unmatched code counts as Transfer.
  if (text.starts_with("3006") || text.starts_with("3007")) return DownloadFailureStage::Flush;
  if (text.starts_with("3008")) return DownloadFailureStage::Finalize;
  if (text.starts_with("30")) return DownloadFailureStage::Prepare;
  return DownloadFailureStage::Transfer;
}

}  // namespace lumivane_lib::download::worker
