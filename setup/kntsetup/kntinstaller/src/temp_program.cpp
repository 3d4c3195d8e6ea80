/*
 * Helps place an embedded program in the temporary folder. It loads an RCDATA resource by numeric
 * id, and it returns the temporary folder only when its UTF-16 length fits kTempPathBufferChars.
 * It can create a private run folder there. It writes the bytes to a file that is marked
 * executable and committed last. Failures come back as a Result error, or as a WriteFailure that
 * names the failing step.
 */
#include "temp_program.h"

#include "platform/errors.h"
#include "platform/file_writer.h"
#include "platform/private_folder.h"
#include "platform/resources.h"
#include "platform/temp_path.h"
#include "platform/text.h"

namespace kntsetup::installer {

platform::Result<std::span<const uint8_t>> LoadRawDataResource(uint32_t id) {
  auto bytes = platform::resources::find(platform::resources::numeric_name(kRtRcData),
                                         platform::resources::numeric_name(id));
  // An absent resource and an empty one give different error codes.
  if (!bytes) {
    return platform::make_error(platform::win32::kResourceNameNotFound,
                                "raw-data resource " + std::to_string(id));
  }
  if (bytes->empty()) {
    return platform::make_error(platform::win32::kResourceDataNotFound,
                                "raw-data resource " + std::to_string(id) + " is empty");
  }
  return *bytes;
}

platform::Result<std::string> TemporaryFolder() {
  std::string folder = platform::temp_path();
  // The length is counted in UTF-16 units, not UTF-8 bytes.
  if (platform::text::utf8_to_utf16(folder).size() > kTempPathBufferChars) {
    return platform::make_error(platform::win32::kInsufficientBuffer, "the temporary folder");
  }
  return folder;
}

platform::Result<std::string> CreateRunFolder(std::string_view temp_folder,
                                              std::string_view prefix) {
  return platform::private_folder::create(temp_folder, prefix);
}

std::optional<WriteFailure> WriteProgramFile(const std::string& path,
                                             std::span<const uint8_t> bytes,
                                             const std::function<void()>& created) {
  auto file = platform::file_writer::ReplacingFile::create(path);
  if (!file) return WriteFailure{WriteStep::Create, file.code()};
  // The callback runs once the file exists and before any byte is written, so a caller learns of
  // the file even if a later step fails.
  if (created) created();
  if (auto written = file->write(std::as_bytes(bytes)); !written) {
    return WriteFailure{WriteStep::Write, written.code()};
  }
  // The executable mark is set before commit, so it is part of what is committed.
  file->set_executable(true);
  // A commit failure is reported as the Flush step.
  if (auto committed = file->commit(); !committed) {
    return WriteFailure{WriteStep::Flush, committed.code()};
  }
  return std::nullopt;
}

}  // namespace kntsetup::installer
