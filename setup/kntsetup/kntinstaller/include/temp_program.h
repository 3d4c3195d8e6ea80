// Programs the installer carries as raw-data resources (the WebView2 bootstrapper, the AI-tool
// helper) and writes out to start them. Each run writes them into a fresh folder of its own that
// only the current user may enter, so nobody can swap the program between writing and starting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kntsetup::installer {

inline constexpr uint32_t kRtRcData = 10;
inline constexpr size_t kTempPathBufferChars = 260;

// The bytes of the program's raw-data resource `id`: 1814 when it is missing, 1812 when it is
// empty.
platform::Result<std::span<const uint8_t>> LoadRawDataResource(uint32_t id);

// GetTempPathW into a 260-character buffer: the temporary folder with its trailing backslash, or
// 122 when it does not fit.
platform::Result<std::string> TemporaryFolder();

// Creates a fresh private folder "<temporary folder><prefix><pid>_<random>" (never one that
// exists already).
platform::Result<std::string> CreateRunFolder(std::string_view temp_folder, std::string_view prefix);

// The step of WriteProgramFile that failed.
enum class WriteStep { Create, Write, Flush };
struct WriteFailure {
  WriteStep step = WriteStep::Create;
  uint32_t code = 0;
};

// Writes `bytes` to `path` as a program (executable) through a temporary file renamed into place
// once complete; a failure leaves no file under `path`. `created` runs once the file is open.
std::optional<WriteFailure> WriteProgramFile(const std::string& path,
                                             std::span<const uint8_t> bytes,
                                             const std::function<void()>& created = {});

}  // namespace kntsetup::installer
