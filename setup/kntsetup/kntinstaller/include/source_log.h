// The log lines of the install manager and the AI-tool helper runner: "[installmgr <function>:
// <line>] <text>" and "[aitoolinstall <function>: <line>] <text>", each text formatted with wide
// printf rules into the writer's fixed buffer (4096 and 2048 characters). The install manager's
// texts also go to the debugger output.
#pragma once

#include "rjbase/source_writer.h"

#define INSTALLMGR_LOG(...) \
  ::rjbase::WriteSourceLine(::rjbase::kInstallMgrWriter, __func__, __LINE__, __VA_ARGS__)

#define AITOOL_LOG(...) \
  ::rjbase::WriteSourceLine(::rjbase::kAiToolInstallWriter, __func__, __LINE__, __VA_ARGS__)

// A UTF-8 text as a %ls argument; valid until the end of the full expression.
#define WIDE_ARG(text) (::rjbase::Wide(text).c_str())
