#include "ai_tools/config/config_reply.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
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

// A first pass over the reply that builds nothing: it refuses a member name that its object has
// already given (nlohmann keeps only the last value of a repeated member) and reports the reader's
// syntax error, with the texts the reader itself gives. It keeps one set of names per open
// object, so the pass stays linear in the reply; a filtering parse callback would not, since the
// reader then searches the parent container for discarded values at the end of every object.
class MemberCheck final : public nlohmann::json_sax<json> {
 public:
  // The first error, once the pass has stopped.
  const std::optional<std::string>& error() const { return error_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    names_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (names_.back().insert(name).second) return true;
    error_ = fmt::format("duplicate field `{}`", name);
    return false;
  }
  bool end_object() override {
    names_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
      override {
    error_ = error.what();
    return false;
  }

 private:
  std::vector<std::set<std::string>> names_;
  std::optional<std::string> error_;
};

}  // namespace

common::Expected<ConfigResponse, std::string> parse_config_response(std::string_view body) {
  try {
    MemberCheck check;
    if (!json::sax_parse(body, &check)) {
      return common::unexpected(check.error().value_or("the reply could not be read"));
    }
    const json document = json::parse(body);
    return read_response(document);
  } catch (const ShapeError& error) {
    return common::unexpected(std::string(error.what()));
  } catch (const json::exception& error) {
    return common::unexpected(std::string(error.what()));
  }
}

}  // namespace lumivane_lib::ai_tools::config
