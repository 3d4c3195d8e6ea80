// The Windows private-profile (INI) functions over a Windows path of the machine:
// GetPrivateProfileStringW, WritePrivateProfileStringW and GetPrivateProfileSectionW.
//
// File form: UTF-16LE when the file starts with the bytes FF FE, otherwise UTF-8 (a UTF-8
// byte-order mark is kept). Lines end with CR LF or LF. "[name]" starts a section; "key=value"
// lines belong to the section above them; lines starting with ';' are comments. Section and key
// names match without case and without the blanks around them. A write changes only the lines it
// must: every other line, section and comment keeps its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::profile {

struct StringQuery {
  std::u16string_view section;
  std::u16string_view key;
  std::u16string_view default_value;
  // Size of the caller's buffer in UTF-16 units, the terminating NUL included.
  uint32_t buffer_units = 0;
};

// GetPrivateProfileStringW for one key: the text that lands in the caller's buffer, whose length
// is the function's return value. That is the key's value without one pair of enclosing quotes
// (" or '), or the default (without trailing blanks) when the file, the section, the key or its
// '=' is missing; cut to buffer_units - 1 units when it does not fit. Sets the thread's last
// error: kFileNotFound when the file is missing, otherwise kSuccess.
std::u16string get_private_profile_string(std::string_view file, const StringQuery& query);

struct WriteRequest {
  std::u16string_view section;
  // No key deletes the whole section.
  std::optional<std::u16string_view> key;
  // No value deletes the key.
  std::optional<std::u16string_view> value;
};

// WritePrivateProfileStringW. A new key goes after the last non-blank line of its section; a new
// section goes at the end of the file. A missing file is created (UTF-8, no mark) unless the
// request deletes something. The file is replaced whole through a temporary file beside it, so a
// failed write leaves the old file as it was. Writes of any process of the machine run one at a
// time per folder, from reading the file to replacing it, so two writers at once both see their
// change kept. A reader that holds the file open without delete sharing is waited for, about a
// second, before the write fails with 32.
Status write_private_profile_string(std::string_view file, const WriteRequest& request);

// GetPrivateProfileSectionW: the section's key lines as "key=value" ("key" for a line without
// '='), each followed by a NUL; comments and blank lines are left out. The result's length is
// the function's return value: when the lines do not fit into buffer_units (they need their
// length plus one for the final NUL), the text is cut to buffer_units - 2 units, as Windows cuts
// it. A missing file or section gives an empty text; the last error is set as above.
std::u16string get_private_profile_section(std::string_view file, std::u16string_view section,
                                           uint32_t buffer_units);

// Creates a new INI file that holds only the UTF-16LE byte-order mark FF FE, flushed to disk.
// An existing file is left alone and gives kFileExists (80).
Status create_unicode_profile(std::string_view file);

}  // namespace platform::profile
