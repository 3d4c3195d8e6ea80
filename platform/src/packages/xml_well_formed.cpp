/*
 * Checks that a text is well-formed XML by feeding it to an expat parser in pieces of at most 1
 * MiB, with the last piece marked final. The first error is reported as invalid data, with its
 * line and column.
 */
#include "platform/xml_well_formed.h"

#include <expat.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "platform/errors.h"

namespace platform::xml {
namespace {

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

Error invalid(std::string message) { return Error{win32::kInvalidData, std::move(message)}; }

}  // namespace

Status check_well_formed(std::string_view text) {
  // The encoding is fixed to UTF-8 whatever the declaration says, as the tree reader reads it.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return invalid("out of memory");
  // Keeps each piece within XML_Parse's int length, however long the text is.
  constexpr size_t kChunk = 1 << 20;
  size_t offset = 0;
  bool last = false;
  while (!last) {
    const size_t size = std::min(kChunk, text.size() - offset);
    // An empty text still makes one final call with no bytes, so expat judges it as a whole
    // document.
    last = offset + size == text.size();
    if (XML_Parse(parser.get(), text.data() + offset, static_cast<int>(size), last) ==
        XML_STATUS_ERROR) {
      return invalid(fmt::format(
          "{} at line {} column {}", XML_ErrorString(XML_GetErrorCode(parser.get())),
          XML_GetCurrentLineNumber(parser.get()), XML_GetCurrentColumnNumber(parser.get())));
    }
    offset += size;
  }
  return {};
}

}  // namespace platform::xml
