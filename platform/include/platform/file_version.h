// GetFileVersionInfoW and VerQueryValueW with "\": the fixed file version of the running
// program. A program of the machine carries its version resource (type 16, RT_VERSION, id 1) as
// the text of its FILEVERSION, "major.minor.build.revision" (knt_add_resources "#16|#1|<file>").
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace platform::file_version {

// The two version words of VS_FIXEDFILEINFO: major and minor in the high and low 16 bits of the
// most significant word, build and revision in those of the least significant one.
struct FixedFileVersion {
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
};

// Parses "a.b.c.d" (each number 0 to 65535); 13 for anything else.
Result<FixedFileVersion> parse(std::string_view text);

// The running program's file version: 1813 when it has no version resource, 13 when the
// resource does not hold a version.
Result<FixedFileVersion> program_file_version();

}  // namespace platform::file_version
