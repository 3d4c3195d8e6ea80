// A folder that several runs share (a staging parent, a skills folder) and that a run removes
// once it finds it empty: another run may remove it between one run's making it and that run's
// creating something inside. The maker then makes it again, a bounded number of times, and the
// removal of an empty shared folder stays as it is.
#pragma once

#include <functional>
#include <string_view>

#include "platform/result.h"

namespace lumivane_lib::common {

// How often the folder is made again before the inside's failure is given up as the answer.
inline constexpr int kSharedFolderAttempts = 5;

// Makes `folder` with its parents, then runs `fill`, which creates something inside it. When
// `fill` fails and the folder is gone, the folder is made again and `fill` repeated. The answer is
// the first failure of making the folder, or `fill`'s last answer.
platform::Status fill_shared_folder(std::string_view folder,
                                    const std::function<platform::Status()>& fill);

}  // namespace lumivane_lib::common
