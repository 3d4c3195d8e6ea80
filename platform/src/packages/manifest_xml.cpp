#include "platform/manifest_xml.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/errors.h"

namespace platform::xml {
namespace {

// Between a namespace and a local name in the names expat reports; XML text cannot hold it, so
// no namespace name contains it.
constexpr char kSeparator = '\x01';

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

Error invalid(std::string message) { return Error{win32::kInvalidData, std::move(message)}; }

// What the handlers see of the text; `fault` is set when a handler stopped the parser.
struct Walk {
  XML_Parser parser = nullptr;
  size_t depth = 0;
  std::string root_namespace;
  bool identity_seen = false;
  std::string fault;
  bool fault_has_position = true;

  void stop(std::string why, bool with_position = true) {
    fault = std::move(why);
    fault_has_position = with_position;
    XML_StopParser(parser, XML_FALSE);
  }
};

std::string_view namespace_part(std::string_view name) {
  const size_t at = name.find(kSeparator);
  return at == std::string_view::npos ? std::string_view() : name.substr(0, at);
}

std::string_view local_part(std::string_view name) {
  const size_t at = name.find(kSeparator);
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto& walk = *static_cast<Walk*>(data);
  if (++walk.depth > kMaxManifestDepth) {
    return walk.stop(fmt::format("elements nest deeper than {} levels", kMaxManifestDepth));
  }
  const std::string_view qualified = name;
  if (walk.depth == 1) walk.root_namespace = namespace_part(qualified);
  if (!walk.identity_seen && local_part(qualified) == "Identity") {
    walk.identity_seen = true;
    if (namespace_part(qualified) != walk.root_namespace) {
      walk.stop("the Identity element is not in the namespace of the manifest");
    }
  }
}

void XMLCALL on_end(void* data, const XML_Char* /*name*/) { --static_cast<Walk*>(data)->depth; }

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Walk*>(data)->stop("document type declarations are not allowed", false);
}

}  // namespace

Status check_manifest(std::string_view text) {
  // The encoding is fixed to UTF-8 whatever the declaration says, as the tree readers read it.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS("UTF-8", kSeparator));
  if (!parser) return invalid("out of memory");
  Walk walk;
  walk.parser = parser.get();
  XML_SetUserData(parser.get(), &walk);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  // Fed in chunks so that a handler's stop ends the reading early in a long text.
  constexpr size_t kChunk = 64 * 1024;
  size_t offset = 0;
  bool last = false;
  while (!last) {
    const size_t size = std::min(kChunk, text.size() - offset);
    last = offset + size == text.size();
    if (XML_Parse(parser.get(), text.data() + offset, static_cast<int>(size), last) ==
        XML_STATUS_ERROR) {
      const std::string why =
          walk.fault.empty() ? XML_ErrorString(XML_GetErrorCode(parser.get())) : walk.fault;
      if (!walk.fault.empty() && !walk.fault_has_position) return invalid(why);
      return invalid(fmt::format("{} at line {} column {}", why,
                                 XML_GetCurrentLineNumber(parser.get()),
                                 XML_GetCurrentColumnNumber(parser.get())));
    }
    offset += size;
  }
  return {};
}

const char* plain_attribute(const pugi::xml_node& element, std::string_view name) {
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    if (std::string_view(attribute.name()) == name) return attribute.value();
  }
  return nullptr;
}

std::string_view local_name(const pugi::xml_node& element) {
  const std::string_view name = element.name();
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace platform::xml
