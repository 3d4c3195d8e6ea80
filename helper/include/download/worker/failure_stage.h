// The stage a final failure is recorded under, as the failure log prints it.
#pragma once

#include <string_view>

#include "download/error/error.h"

namespace lumivane_lib::download::worker {

enum class DownloadFailureStage { Prepare, Transfer, Flush, Metadata, Verify, Finalize };

std::string_view stage_name(DownloadFailureStage stage);

// From the code: 12xx metadata, 31xx verify, 3006 and 3007 flush, 3008 finalize, other 30xx
// prepare, everything else transfer.
DownloadFailureStage failure_stage(ErrorCode code);

}  // namespace lumivane_lib::download::worker
