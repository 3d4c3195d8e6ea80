#include "ai_tools/inventory/msix/manifest.h"

#include <pugixml.hpp>

#include "common/unicode.h"
#include "platform/xml_well_formed.h"

namespace lumivane_lib::ai_tools::inventory::msix {
namespace {

std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_element(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node.name()) == name;
}

pugi::xml_node first_element(const pugi::xml_document& document, std::string_view name) {
  return document.find_node([&](const pugi::xml_node& node) { return is_element(node, name); });
}

std::string missing(std::string_view what) {
  return "AppxManifest.xml is missing " + std::string(what);
}

bool has_doctype(const pugi::xml_document& document) {
  for (const pugi::xml_node& child : document.children()) {
    if (child.type() == pugi::node_doctype) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> attribute_text(const pugi::xml_node& element, std::string_view name) {
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    if (local_name(attribute.name()) != name) continue;
    std::string value = common::trim_white_space(attribute.value());
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

common::Expected<std::string, std::string> application_executable(const pugi::xml_node& element) {
  auto executable = attribute_text(element, "Executable");
  if (!executable) return common::unexpected(missing("Executable"));
  return std::move(*executable);
}

std::vector<PackageDependencyInfo> collect_package_dependencies(const pugi::xml_document& document) {
  std::vector<PackageDependencyInfo> out;
  struct Walker : pugi::xml_tree_walker {
    std::vector<PackageDependencyInfo>* out;
    bool for_each(pugi::xml_node& node) override {
      if (!is_element(node, "PackageDependency")) return true;
      auto name = attribute_text(node, "Name");
      if (!name) return true;
      out->push_back({std::move(*name), attribute_text(node, "MinVersion"),
                      attribute_text(node, "ProcessorArchitecture")});
      return true;
    }
  } walker;
  walker.out = &out;
  pugi::xml_node root = document;  // a handle on the same tree
  root.traverse(walker);
  return out;
}

common::Expected<AppxManifestInfo, std::string> parse_appx_manifest(std::string_view text) {
  pugi::xml_document document;
  // pugixml skips a document type declaration under its default options; it is asked to keep
  // one, so that a manifest that carries one can be refused.
  const pugi::xml_parse_result parsed = document.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) {
    return common::unexpected("parse AppxManifest.xml: " + std::string(parsed.description()) +
                              " at offset " + std::to_string(parsed.offset));
  }
  if (has_doctype(document)) {
    return common::unexpected(
        std::string("parse AppxManifest.xml: document type declarations are not allowed"));
  }
  // The tree reader lets some malformed texts through; they fail here, as a parse failure.
  if (auto strict = platform::xml::check_well_formed(text); !strict) {
    return common::unexpected("parse AppxManifest.xml: " + strict.error().message);
  }
  const pugi::xml_node identity = first_element(document, "Identity");
  if (!identity) return common::unexpected(missing("Identity"));
  const pugi::xml_node application = first_element(document, "Application");
  if (!application) return common::unexpected(missing("Application"));

  AppxManifestInfo info;
  info.package_dependencies = collect_package_dependencies(document);
  if (const pugi::xml_node family = first_element(document, "TargetDeviceFamily")) {
    auto name = attribute_text(family, "Name");
    auto min_version = name ? attribute_text(family, "MinVersion") : std::nullopt;
    if (name && min_version) {
      info.target_device_family = TargetDeviceFamilyInfo{
          std::move(*name), std::move(*min_version), attribute_text(family, "MaxVersionTested")};
    }
  }
  struct Required {
    const char* name;
    std::string* target;
  };
  for (const Required& field : {Required{"Name", &info.identity_name},
                                Required{"Version", &info.identity_version},
                                Required{"ProcessorArchitecture", &info.processor_architecture}}) {
    auto value = attribute_text(identity, field.name);
    if (!value) return common::unexpected(missing(field.name));
    *field.target = std::move(*value);
  }
  info.application_id = attribute_text(application, "Id");
  auto executable = application_executable(application);
  if (!executable) return common::unexpected(std::move(executable.error()));
  info.application_executable = std::move(*executable);
  info.manifest_xml = std::string(text);
  return info;
}

}  // namespace lumivane_lib::ai_tools::inventory::msix
