/*
 * Builds a config response from the reply reader's events (open, member, value, close) without
 * keeping a document tree. A stack of roles in roles_ tracks what each open container is, and
 * pending_ holds the slot that the last member name chose for the next value. Per-item buffers
 * (item_, module_, package_) collect fields and note the first wrong shape per check, and close
 * folds those notes upward in a fixed order. Once shape_error_ is set, every entry point returns
 * early. Items are kept all, or only the first whose tool_id passes the filter.
 */
#include "ai_tools/config/config_reply_state.h"

#include <fmt/format.h>

namespace lumivane_lib::ai_tools::config {
namespace {

using nlohmann::json;

// A value in the words of the wrong-type message.
std::string kind_of(const json& value) {
  // Text of a value for the wrong-type message; strings are dumped with their quotes, so the
  // string abc gives "string \"abc\"" and the integer 5 gives "integer `5`".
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

// An opened container has no value yet, so only its kind can be named.
std::string_view kind_of(Container container) {
  return container == Container::Object ? "map" : "sequence";
}

std::string invalid_type(std::string_view what, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", what, expected);
}

}  // namespace

// Fixed order: a repeated URL name, counting both spellings together, comes before any URL type
// error, then sha256, then the file name's duplicate and type, then version; nullopt when none
// failed.
std::optional<std::string> ReplyState::PackageReading::first_error() const {
  if (url_names > 1) return std::string("duplicate field `download_url`");
  if (url_error) return url_error;
  if (sha_error) return sha_error;
  if (file_names > 1) return std::string("duplicate field `file_name`");
  if (file_error) return file_error;
  return version_error;
}

// Inside a list every value is an item; inside a skipped container everything is ignored.
// Otherwise pending_ is used up, so a member name applies to exactly one value.
ReplyState::Slot ReplyState::next_slot() {
  if (!roles_.empty() && roles_.back() == Role::List) return Slot::Item;
  if (!roles_.empty() && roles_.back() == Role::Skipped) return Slot::Ignored;
  const Slot slot = pending_;
  pending_ = Slot::Ignored;
  return slot;
}

// A wrong shape that no later check of the same item can precede.
void ReplyState::fail(std::string_view what, std::string_view expected) {
  // Only the first shape error is kept; later calls leave it as it is.
  if (!shape_error_) shape_error_ = invalid_type(what, expected);
}

// A wrong shape inside an item: it counts when the item ends, if no earlier check failed.
void ReplyState::note(std::optional<std::string>& check, std::string_view what,
                      std::string_view expected) {
  // Each check keeps its first wrong shape; a second one in the same field does not replace it.
  if (!check) check = invalid_type(what, expected);
}

// tool_id and package appear both in an item and in its relativeModule; the role on top of the
// stack picks which buffer gets the note.
std::optional<std::string>* ReplyState::tool_id_check() {
  return roles_.back() == Role::Item ? &item_.tool_id_error : &module_.tool_id_error;
}

std::optional<std::string>* ReplyState::package_check() {
  return roles_.back() == Role::Item ? &item_.package_error : &module_.package_error;
}

// Maps a string-field slot to its error note, and gives nullptr for any other slot.
std::optional<std::string>* ReplyState::field_check(Slot slot) {
  switch (slot) {
    case Slot::ToolId: return tool_id_check();
    case Slot::Url: return &package_.url_error;
    case Slot::Sha: return &package_.sha_error;
    case Slot::FileName: return &package_.file_error;
    case Slot::Version: return &package_.version_error;
    default: return nullptr;
  }
}

// Stores a string field in the buffer that the slot and the current role select.
void ReplyState::text(Slot slot, std::string value) {
  switch (slot) {
    case Slot::ToolId:
      if (roles_.back() == Role::Item) {
        item_.item.tool_id = std::move(value);
      } else {
        module_.tool_id = std::move(value);
      }
      break;
    case Slot::Url: package_.package.download_url = std::move(value); break;
    case Slot::Sha: package_.package.sha256 = std::move(value); break;
    case Slot::FileName: package_.package.file_name = std::move(value); break;
    case Slot::Version: package_.package.version = std::move(value); break;
    default: break;
  }
}

// Every name first resets pending_, so an unknown member's value falls to Ignored. Through the
// fallthrough an item accepts relativeModule, tool_id and package, while a module accepts only the
// last two.
void ReplyState::member(const std::string& name) {
  if (shape_error_ || roles_.empty()) return;
  pending_ = Slot::Ignored;
  switch (roles_.back()) {
    case Role::Document:
      if (name == "data") pending_ = Slot::Data;
      break;
    case Role::Data:
      if (name == "list") pending_ = Slot::List;
      break;
    case Role::Item:
      if (name == "relativeModule") pending_ = Slot::Module;
      [[fallthrough]];
    case Role::Module:
      if (name == "tool_id") pending_ = Slot::ToolId;
      if (name == "package") pending_ = Slot::Package;
      break;
    case Role::ItemPackage:
    case Role::ModulePackage:
      // Both spellings raise one counter, so {"download_url":"a","downloadUrl":"b"} counts 2 and
      // fails as a duplicate when the package closes.
      if (name == "download_url" || name == "downloadUrl") {
        ++package_.url_names;
        pending_ = Slot::Url;
      } else if (name == "file_name" || name == "fileName") {
        ++package_.file_names;
        pending_ = Slot::FileName;
      } else if (name == "sha256") {
        pending_ = Slot::Sha;
      } else if (name == "version") {
        pending_ = Slot::Version;
      }
      break;
    default: break;
  }
}

// Null is accepted wherever a field is optional and leaves it empty; a scalar where the document
// or an item must be fails at once. For example, [null] as the list gives "invalid type: null,
// expected struct ConfigItem".
void ReplyState::value(const json& scalar) {
  if (shape_error_) return;
  const Slot slot = next_slot();
  const bool null = scalar.is_null();
  switch (slot) {
    case Slot::Document: return fail(kind_of(scalar), "struct ConfigResponse");
    case Slot::Data: if (!null) fail(kind_of(scalar), "struct ConfigData"); return;
    case Slot::List: if (!null) fail(kind_of(scalar), "a sequence"); return;
    case Slot::Item: return fail(kind_of(scalar), "struct ConfigItem");
    case Slot::Package:
      if (!null) note(*package_check(), kind_of(scalar), "struct InstallPackage");
      return;
    case Slot::Module:
      if (!null) note(item_.module_error, kind_of(scalar), "struct ConfigRelativeModule");
      return;
    case Slot::Ignored: return;
    default: break;
  }
  // A non-null, non-string field is noted, so "version": 3 gives "invalid type: integer `3`,
  // expected a string".
  if (scalar.is_string()) {
    text(slot, scalar.get<std::string>());
  } else if (!null) {
    note(*field_check(slot), kind_of(scalar), "a string");
  }
}

// An array is taken only as the list; any other array is pushed as Skipped so that close pops it.
// After fail nothing is pushed, but close then returns before popping.
void ReplyState::open(Container container) {
  if (shape_error_) return;
  const Slot slot = next_slot();
  if (container == Container::Object) return open_object(slot);
  switch (slot) {
    case Slot::Document: return fail("sequence", "struct ConfigResponse");
    case Slot::Data: return fail("sequence", "struct ConfigData");
    case Slot::List: roles_.push_back(Role::List); return;
    case Slot::Item: return fail("sequence", "struct ConfigItem");
    case Slot::Package: note(*package_check(), "sequence", "struct InstallPackage"); break;
    case Slot::Module: note(item_.module_error, "sequence", "struct ConfigRelativeModule"); break;
    case Slot::Ignored: break;
    default: note(*field_check(slot), kind_of(container), "a string"); break;
  }
  roles_.push_back(Role::Skipped);
}

// Each item, package and module starts from an empty buffer, so no field carries over from the
// previous one.
void ReplyState::open_object(Slot slot) {
  switch (slot) {
    case Slot::Document: roles_.push_back(Role::Document); return;
    case Slot::Data: roles_.push_back(Role::Data); return;
    // A map where the list should be fails at once.
    case Slot::List: return fail("map", "a sequence");
    case Slot::Item:
      item_ = ItemReading{};
      roles_.push_back(Role::Item);
      return;
    case Slot::Package:
      package_ = PackageReading{};
      roles_.push_back(roles_.back() == Role::Item ? Role::ItemPackage : Role::ModulePackage);
      return;
    case Slot::Module:
      module_ = ModuleReading{};
      roles_.push_back(Role::Module);
      return;
    case Slot::Ignored: break;
    default: note(*field_check(slot), "map", "a string"); break;
  }
  roles_.push_back(Role::Skipped);
}

// The popped role decides what is folded upward: a package into its item or module, a module into
// its item, an item into the response.
void ReplyState::close() {
  if (shape_error_ || roles_.empty()) return;
  const Role role = roles_.back();
  roles_.pop_back();
  pending_ = Slot::Ignored;
  switch (role) {
    case Role::ItemPackage: return close_package(true);
    case Role::ModulePackage: return close_package(false);
    case Role::Module: return close_module();
    case Role::Item: return close_item();
    default: return;
  }
}

// A package with any error is dropped and its error recorded instead; otherwise it is moved into
// its parent.
void ReplyState::close_package(bool in_item) {
  std::optional<std::string> error = package_.first_error();
  if (in_item) {
    if (error) item_.package_error = std::move(error);
    else item_.item.package = std::move(package_.package);
  } else {
    if (error) module_.package_error = std::move(error);
    else module_.package = std::move(package_.package);
  }
}

// tool_id errors win over package errors, matching the order in which the item checks its members.
void ReplyState::close_module() {
  if (module_.tool_id_error) {
    item_.module_error = module_.tool_id_error;
  } else if (module_.package_error) {
    item_.module_error = module_.package_error;
  } else {
    item_.item.relative_module =
        ConfigRelativeModule{.tool_id = std::move(module_.tool_id),
                             .package = std::move(module_.package)};
  }
}

// The item's checks are tried in the order tool_id, package, relativeModule, and the first one
// found becomes the shape error that stops all further reading. With a filter, items without a
// tool_id are skipped, and later matches are still checked but dropped.
void ReplyState::close_item() {
  for (auto* check : {&item_.tool_id_error, &item_.package_error, &item_.module_error}) {
    if (*check) {
      shape_error_ = std::move(*check);
      return;
    }
  }
  const std::optional<std::string>& tool_id = item_.item.tool_id;
  if (!wanted_) {
    response_.list.push_back(std::move(item_.item));
  } else if (!found_ && tool_id && wanted_(*tool_id)) {
    found_ = true;
    response_.list.push_back(std::move(item_.item));
  }
}

}  // namespace lumivane_lib::ai_tools::config
