#include "ai_tools/config/config_reply.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <vector>

namespace lumivane_lib::ai_tools::config {
namespace {

using nlohmann::json;

// A reply that has the right syntax but not the right shape.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string: return fmt::format("string {}", value.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

[[noreturn]] void wrong_type(const json& value, std::string_view expected) {
  throw ShapeError(fmt::format("invalid type: {}, expected {}", kind_of(value), expected));
}

const json& expect_object(const json& value, std::string_view record) {
  if (!value.is_object()) wrong_type(value, fmt::format("struct {}", record));
  return value;
}

// The member under one of its spellings; nothing when absent or null.
const json* member(const json& object, std::initializer_list<std::string_view> names) {
  const json* found = nullptr;
  for (std::string_view name : names) {
    auto it = object.find(name);
    if (it == object.end()) continue;
    if (found) throw ShapeError(fmt::format("duplicate field `{}`", *names.begin()));
    found = &*it;
  }
  return (found && !found->is_null()) ? found : nullptr;
}

std::optional<std::string> text_member(const json& object,
                                       std::initializer_list<std::string_view> names) {
  const json* value = member(object, names);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrong_type(*value, "a string");
  return value->get<std::string>();
}

InstallPackage read_package(const json& value) {
  expect_object(value, "InstallPackage");
  return InstallPackage{
      .download_url = text_member(value, {"download_url", "downloadUrl"}).value_or(""),
      .sha256 = text_member(value, {"sha256"}).value_or(""),
      .file_name = text_member(value, {"file_name", "fileName"}).value_or(""),
      .version = text_member(value, {"version"}).value_or(""),
  };
}

std::optional<InstallPackage> package_member(const json& object) {
  const json* value = member(object, {"package"});
  if (!value) return std::nullopt;
  return read_package(*value);
}

ConfigItem read_item(const json& value) {
  expect_object(value, "ConfigItem");
  ConfigItem item{.tool_id = text_member(value, {"tool_id"}),
                  .package = package_member(value),
                  .relative_module = std::nullopt};
  if (const json* module = member(value, {"relativeModule"})) {
    expect_object(*module, "ConfigRelativeModule");
    item.relative_module = ConfigRelativeModule{
        .tool_id = text_member(*module, {"tool_id"}).value_or(""),
        .package = package_member(*module)};
  }
  return item;
}

ConfigResponse read_response(const json& document) {
  expect_object(document, "ConfigResponse");
  ConfigResponse response;
  const json* data = member(document, {"data"});
  if (!data) return response;
  expect_object(*data, "ConfigData");
  const json* list = member(*data, {"list"});
  if (!list) return response;
  if (!list->is_array()) wrong_type(*list, "a sequence");
  for (const json& item : *list) response.list.push_back(read_item(item));
  return response;
}

// Refuses a member name that its object has already given. nlohmann keeps only the last value
// of a repeated member, so the check runs while the document is parsed.
class DuplicateCheck {
 public:
  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: keys_.emplace_back(); break;
      case json::parse_event_t::object_end: keys_.pop_back(); break;
      case json::parse_event_t::key: {
        const std::string name = parsed.get<std::string>();
        if (!keys_.back().insert(name).second) {
          throw ShapeError(fmt::format("duplicate field `{}`", name));
        }
        break;
      }
      default: break;
    }
    return true;
  }

 private:
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

common::Expected<ConfigResponse, std::string> parse_config_response(std::string_view body) {
  try {
    DuplicateCheck check;
    const json document = json::parse(body, std::ref(check));
    return read_response(document);
  } catch (const ShapeError& error) {
    return common::unexpected(std::string(error.what()));
  } catch (const json::exception& error) {
    return common::unexpected(std::string(error.what()));
  }
}

}  // namespace lumivane_lib::ai_tools::config
