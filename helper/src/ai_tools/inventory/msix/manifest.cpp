#include "ai_tools/inventory/msix/manifest.h"

#include <pugixml.hpp>

#include "common/unicode.h"
#include "platform/manifest_xml.h"

namespace lumivane_lib::ai_tools::inventory::msix {
namespace {

bool is_element(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && platform::xml::local_name(node) == name;
}

pugi::xml_node first_element(const pugi::xml_document& document, std::string_view name) {
  return document.find_node([&](const pugi::xml_node& node) { return is_element(node, name); });
}

std::string missing(std::string_view what) {
  return "AppxManifest.xml is missing " + std::string(what);
}

}  // namespace

std::optional<std::string> attribute_text(const pugi::xml_node& element, std::string_view name) {
  // Read by namespace, as Windows reads the manifest: a prefixed attribute is another one.
  const char* raw = platform::xml::plain_attribute(element, name);
  if (raw == nullptr) return std::nullopt;
  std::string value = common::trim_white_space(raw);
  if (value.empty()) return std::nullopt;
  return value;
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
  // Read as the machine's deployment reads it: the strict pass first, which refuses what the
  // tree reader lets through (document type declarations, undeclared prefixes, several roots, a
  // repeated attribute, text that is not UTF-8 or declares another encoding) and stops a deeply
  // nested text before a tree is built of it, then the tree as UTF-8.
  pugi::xml_document document;
  if (auto loaded = platform::xml::load_manifest(text, document); !loaded) {
    return common::unexpected("parse AppxManifest.xml: " + loaded.error().message);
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
  info.identity_publisher = attribute_text(identity, "Publisher");
  info.application_id = attribute_text(application, "Id");
  auto executable = application_executable(application);
  if (!executable) return common::unexpected(std::move(executable.error()));
  info.application_executable = std::move(*executable);
  info.manifest_xml = std::string(text);
  return info;
}

}  // namespace lumivane_lib::ai_tools::inventory::msix
