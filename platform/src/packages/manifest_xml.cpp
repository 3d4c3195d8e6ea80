#include "platform/manifest_xml.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/ascii.h"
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

struct ByteOrderMark {
  std::string_view bytes;
  std::string_view encoding;
};

// The byte-order marks of the encodings that expat would switch to; UTF-32LE's first, since it
// begins with UTF-16LE's.
constexpr std::array<ByteOrderMark, 4> kForeignMarks = {{
    {{"\x00\x00\xFE\xFF", 4}, "UTF-32BE"},
    {{"\xFF\xFE\x00\x00", 4}, "UTF-32LE"},
    {"\xFE\xFF", "UTF-16BE"},
    {"\xFF\xFE", "UTF-16LE"},
}};

// Why the text cannot be read as UTF-8 before any XML is read of it, if it cannot. Expat, though
// told that the text is UTF-8, still switches to UTF-16 on its byte-order mark or on a NUL among
// the first bytes (UTF-16 without a mark); neither passes here, so expat reads the text as UTF-8
// and refuses any byte sequence that is not.
std::optional<std::string> not_utf8(std::string_view text) {
  for (const ByteOrderMark& mark : kForeignMarks) {
    if (text.starts_with(mark.bytes)) {
      return fmt::format("byte-order mark of {}: a manifest is UTF-8", mark.encoding);
    }
  }
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return fmt::format("NUL byte at offset {}: a manifest is UTF-8", nul);
  }
  return std::nullopt;
}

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

// A manifest is UTF-8: a declaration of any other encoding is refused rather than followed or
// ignored, so that no reader takes the text for another one. Expat has checked the name's syntax.
void XMLCALL on_declaration(void* data, const XML_Char* /*version*/, const XML_Char* encoding,
                            int /*standalone*/) {
  if (encoding != nullptr && !text::equal_ignoring_ascii_case(encoding, "UTF-8")) {
    static_cast<Walk*>(data)->stop(
        fmt::format("encoding \"{}\" declared: a manifest is UTF-8", encoding), false);
  }
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Walk*>(data)->stop("document type declarations are not allowed", false);
}

}  // namespace

Status check_manifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes) {
    return invalid(fmt::format("more than {} bytes", kMaxManifestBytes));
  }
  if (auto why = not_utf8(text)) return invalid(std::move(*why));
  // Told the encoding, expat reads the text as UTF-8 whatever it declares; the declaration
  // itself is judged by on_declaration.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS("UTF-8", kSeparator));
  if (!parser) return invalid("out of memory");
  Walk walk;
  walk.parser = parser.get();
  XML_SetUserData(parser.get(), &walk);
  XML_SetXmlDeclHandler(parser.get(), on_declaration);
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

Status load_manifest(std::string_view text, pugi::xml_document& document) {
  if (auto strict = check_manifest(text); !strict) return strict;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return invalid(fmt::format("{} at offset {}", parsed.description(), parsed.offset));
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
