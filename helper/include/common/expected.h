// The helper's name for the platform's result type, for module borders where the error is not a
// platform::Error (AiToolsError, HelperFailure, an error text). Kept as aliases so that the helper's
// modules keep their spelling; the type itself is platform::Expected.
#pragma once

#include "platform/expected.h"

namespace lumivane_lib::common {

template <class E>
using Unexpected = platform::Unexpected<E>;

using platform::unexpected;

template <class T, class E>
using Expected = platform::Expected<T, E>;

}  // namespace lumivane_lib::common
