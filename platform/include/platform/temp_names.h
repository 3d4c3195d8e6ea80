// Temporary and unique file names as Windows makes them: GetTempFileNameW and the shell's
// PathYetAnotherMakeUniqueName. The temporary folder itself is temp_path.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::temp_names {

// GetTempFileNameW(folder, prefix, unique): "<folder>\<up to 3 characters of prefix><hex>.tmp",
// the number in upper-case hexadecimal without leading zeros. With `unique` 0 the number starts
// from the tick count and the first free name is created as an empty file (the file exists when
// this returns); any other `unique` (its low 16 bits) only forms the name. Errors: 267 when the
// folder does not exist, 111 when the folder's path is longer than 246 characters, 80 when all
// 65535 names are taken.
Result<std::string> get_temp_file_name(std::string_view folder, std::string_view prefix,
                                       uint32_t unique = 0);

// PathYetAnotherMakeUniqueName with a full path as the template: the path itself when nothing
// exists under it, else "<name> (2)<extension>", "(3)" and so on in the same folder, the first
// that is free. Nothing is created. Error 206 when the name would pass 259 characters.
Result<std::string> make_unique_name(std::string_view path);

}  // namespace platform::temp_names
