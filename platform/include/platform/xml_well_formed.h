// A strict well-formedness check of an XML text (expat, its encoding taken as UTF-8): the tree
// reader is lenient about undeclared entity references, several root elements, a repeated
// attribute, '<' in an attribute value and bytes that are not UTF-8; this check refuses each of
// them. The machine's deployment and the helper's manifest reader both read manifests through it.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace platform::xml {

// Nothing when the text is well formed, else an Error 13 (invalid data) whose message is expat's
// description " at line {} column {}".
Status check_well_formed(std::string_view text);

}  // namespace platform::xml
