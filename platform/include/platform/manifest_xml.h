// How an AppxManifest.xml is read, as Windows' manifest reader reads it; the machine's deployment
// and the helper's manifest reader both read manifests through this one pass before they build a
// tree of them, so that every reader takes a text as the same manifest or refuses it. A manifest
// is UTF-8 whatever it declares and holds at most kMaxManifestBytes. The tree reader (pugixml) is
// lenient about undeclared entity references, several root elements, a repeated attribute, '<' in
// an attribute value, bytes that are not UTF-8 and namespaces, and on its own it would follow a
// byte-order mark or a declared encoding; this pass (expat, with namespace processing, its
// encoding fixed to UTF-8) refuses each of them, and stops at the first element nested past the
// bound, so a hostile text never grows a deep tree.
#pragma once

#include <cstddef>
#include <string_view>

#include <pugixml.hpp>

#include "platform/result.h"

namespace platform::xml {

// The deepest element nesting a manifest may have (the root element is at level 1).
inline constexpr size_t kMaxManifestDepth = 128;

// The most bytes a manifest may hold (4 MiB). A reader of a package counts the bytes the entry
// really holds, never the size it declares, and stops reading past this bound.
inline constexpr size_t kMaxManifestBytes = 4194304;

// Nothing when the text is a manifest the tree readers may read, else an Error 13 (invalid data)
// naming the first fault, with " at line {} column {}" where the XML reader stopped. Refused: a
// text of more than kMaxManifestBytes; one that is not UTF-8 (the byte-order mark of UTF-16 or
// UTF-32, a NUL byte, bytes that are not UTF-8) or whose XML declaration names another encoding
// than UTF-8 (its letter case aside; a UTF-8 byte-order mark is taken); a text that is not well
// formed; one that is not namespace-well-formed (a prefix no ancestor declares on an element or
// an attribute, an attribute twice after its namespace is expanded); a document type
// declaration; elements nested deeper than kMaxManifestDepth; a first element named Identity that
// is not in the namespace of the root element (so that an Identity of a foreign namespace never
// passes for the package's).
Status check_manifest(std::string_view text);

// The tree of a manifest, for every reader that builds one: check_manifest, then the text read
// into `document` as UTF-8 by the tree reader under its default options. The Error of
// check_manifest, or an Error 13 with the tree reader's description and " at offset {}".
Status load_manifest(std::string_view text, pugi::xml_document& document);

// The value of the element's attribute `name` written without a prefix (an attribute in no
// namespace), or nullptr. A prefixed attribute of the same local name is another attribute.
const char* plain_attribute(const pugi::xml_node& element, std::string_view name);

// The element's name without its prefix.
std::string_view local_name(const pugi::xml_node& element);

}  // namespace platform::xml
