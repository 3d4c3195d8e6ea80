// Mirrors the "Frontend" section of the helper's settings file (cfg.ini) into "corvanta.ini" in
// the Codex home: keys gone from the source are deleted, new or changed keys are written, and
// nothing is written when the two already agree. Other sections of corvanta.ini are kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

inline constexpr std::string_view kFrontendSection = "Frontend";
inline constexpr std::string_view kKeyFileName = "corvanta.ini";
// GetPrivateProfileSectionW's buffer, in UTF-16 units.
inline constexpr uint32_t kSectionBufferUnits = 65536;

struct IniEntry {
  std::string key;    // white space trimmed
  std::string value;  // as the file holds it
};

// The "Frontend" section of an INI file in file order; empty when the file is not an existing
// regular file or has no such section. A section that may have been cut is an error.
platform::Result<std::vector<IniEntry>> read_frontend_section(std::string_view path);

// The sync step of install_default_skills; a failure is logged as one warning line.
void sync_key_file();

}  // namespace lumivane_lib::ai_tools::codex::default_skills
