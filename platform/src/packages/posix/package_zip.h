// The package's ZIP container as the deployment reads it (libzip): opening it and streaming one
// entry's data in bounded chunks, checked against the size the entry declares and its CRC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <zip.h>

#include "platform/result.h"

namespace platform::packages {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// A deployment error: the Win32 deployment number as an HRESULT with the text.
Error package_error(uint32_t win32, std::string_view what);

// The package as a ZIP; 15600 when it cannot be opened or is not one.
Result<Archive> open_archive(const std::filesystem::path& host_package);

// Hands the entry's data to `sink` piece by piece (never more than a fixed chunk at once, whatever
// the entry declares). An entry that holds more or less than it declares, a data error (CRC) or
// a compression libzip cannot read refuses the package with 15602; the sink's own error ends the
// read with that error.
using ChunkSink = std::function<Status(const char* data, size_t size)>;
Status stream_entry(zip_t* archive, zip_uint64_t index, const ChunkSink& sink);

}  // namespace platform::packages
