#include "ai_tools/config/config_reply.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "ai_tools/config/config_reply_state.h"

namespace lumivane_lib::ai_tools::config {
namespace {

using nlohmann::json;

// Deeper replies are refused before they are read further: a real reply nests five levels, and
// the reader keeps a little state per open level.
constexpr size_t kMaxDepth = 128;

// One pass over the reply that reads it into the response as it goes, so that no document tree
// of the reply is ever built: the memory it holds is the items it keeps, the item being read and
// a set of member names per open object, whatever the shape of the reply.
//
// It reports the errors a document reader would, in the same order: the reader's syntax error or
// a member name its object has already given wins wherever it stands; otherwise the first value
// of the wrong shape, with the members of one item checked in a fixed order (tool_id, package,
// relativeModule; in a package the URL, sha256, the file name, version) whatever their order in
// the text. So after a shape error the pass only goes on looking for those two.
class ReplyReader final : public nlohmann::json_sax<json> {
 public:
  explicit ReplyReader(const ItemFilter& wanted) : state_(wanted) {}

  common::Expected<ConfigResponse, std::string> result(bool completed) {
    if (error_) return common::unexpected(std::move(*error_));
    if (!completed) return common::unexpected(std::string("the reply could not be read"));
    if (auto shape = state_.shape_error()) return common::unexpected(std::move(*shape));
    return state_.take_response();
  }

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool value) override { return scalar(json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(json(value)); }
  bool string(string_t& value) override { return scalar(json(std::move(value))); }
  bool binary(binary_t&) override { return scalar(json()); }

  bool start_object(std::size_t) override {
    if (!enter()) return false;
    names_.emplace_back();
    state_.open(Container::Object);
    return true;
  }
  bool key(string_t& name) override {
    if (!names_.back().insert(name).second) {
      error_ = fmt::format("duplicate field `{}`", name);
      return false;
    }
    state_.member(name);
    return true;
  }
  bool end_object() override {
    names_.pop_back();
    --depth_;
    state_.close();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    state_.open(Container::Array);
    return true;
  }
  bool end_array() override {
    --depth_;
    state_.close();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
      override {
    error_ = error.what();
    return false;
  }

 private:
  bool scalar(const json& value) {
    state_.value(value);
    return true;
  }
  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    error_ = fmt::format("recursion limit exceeded: more than {} nested levels", kMaxDepth);
    return false;
  }

  ReplyState state_;
  std::vector<std::set<std::string>> names_;
  size_t depth_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

common::Expected<ConfigResponse, std::string> parse_config_response(std::string_view body,
                                                                    const ItemFilter& wanted) {
  try {
    ReplyReader reader(wanted);
    const bool completed = json::sax_parse(body, &reader);
    return reader.result(completed);
  } catch (const json::exception& error) {
    return common::unexpected(std::string(error.what()));
  }
}

}  // namespace lumivane_lib::ai_tools::config
