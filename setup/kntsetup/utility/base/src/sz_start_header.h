// The 32-byte start header of a 7z archive, checked before the reader sees the archive so that
// the common failures get their exact codes: not a 7z archive (17), an unknown major version
// (4), a damaged start header (3), an archive cut short (6), a damaged header block (3).
#pragma once

#include "kntbase/extract7z.h"

namespace kntsetup::detail {

struct StartHeaderCheck {
  int result = kSzOk;
  bool empty = false;  // a valid archive without a header block: no entries
};

// Leaves the stream at position 0 when the result is kSzOk.
StartHeaderCheck check_start_header(ISeekInStream& stream);

}  // namespace kntsetup::detail
