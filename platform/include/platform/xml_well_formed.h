// A strict well-formedness check of an XML text (expat, its encoding taken as UTF-8): the tree
// reader is lenient about undeclared entity references, several root elements, a repeated
// attribute and '<' in an attribute value; this check refuses each of them.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.h"

namespace lumivane_lib::ai_tools::inventory::msix {

// Nothing when the text is well formed, else expat's description " at line {} column {}".
common::Expected<void, std::string> check_well_formed(std::string_view text);

}  // namespace lumivane_lib::ai_tools::inventory::msix
