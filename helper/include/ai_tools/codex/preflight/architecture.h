// Processor architecture names of packages and systems, and which package runs where.
#pragma once

#include <string>
#include <string_view>

namespace lumivane_lib::ai_tools::codex::preflight {

// Trimmed and ASCII lower-cased; x86/i386/i686 -> x86, amd64/x86_64 -> x64, arm64/aarch64 ->
// arm64, neutral -> neutral; anything else stays as trimmed and lower-cased.
std::string normalize_architecture(std::string_view text);

// Both normalised: x86 runs on x86, x64 and arm64; x64 on x64 and arm64; arm64 on arm64; neutral
// everywhere; any other value only on an equal system value.
bool is_architecture_compatible(std::string_view package, std::string_view system);

// The system's architecture as a process sees it: PROCESSOR_ARCHITEW6432, else
// PROCESSOR_ARCHITECTURE, else "x86_64"; normalised.
std::string system_architecture();

}  // namespace lumivane_lib::ai_tools::codex::preflight
