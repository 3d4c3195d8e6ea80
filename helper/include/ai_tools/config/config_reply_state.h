// What the configuration reply reader has read so far: the response it builds, the item, the
// relativeModule and the package being read, and the first value of the wrong shape. The reader
// (config_reply.cpp) feeds it the reply's values one by one, in text order, and checks the syntax
// and the member names itself.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ai_tools/config/config_reply.h"

namespace lumivane_lib::ai_tools::config {

enum class Container { Object, Array };

class ReplyState {
 public:
  explicit ReplyState(const ItemFilter& wanted) : wanted_(wanted) {}

  // An object or an array begins as the next value.
  void open(Container container);
  // A member name of the open object; its value comes next.
  void member(const std::string& name);
  // A value that is neither an object nor an array.
  void value(const nlohmann::json& scalar);
  // The open object or array ends.
  void close();

  // "invalid type: {what}, expected {expected}" (or a duplicated alias) of the first value of the
  // wrong shape, in the order a reader of the whole document would check them.
  const std::optional<std::string>& shape_error() const { return shape_error_; }
  ConfigResponse take_response() { return std::move(response_); }

 private:
  // What the next value is for.
  enum class Slot { Document, Data, List, Item, ToolId, Package, Module, Url, Sha, FileName,
                    Version, Ignored };
  // What an open object or array is.
  enum class Role { Document, Data, List, Item, Module, ItemPackage, ModulePackage, Skipped };

  struct PackageReading {
    InstallPackage package;
    int url_names = 0;   // "download_url" and "downloadUrl" given
    int file_names = 0;  // "file_name" and "fileName" given
    std::optional<std::string> url_error, sha_error, file_error, version_error;
    std::optional<std::string> first_error() const;
  };
  struct ModuleReading {
    std::string tool_id;
    std::optional<InstallPackage> package;
    std::optional<std::string> tool_id_error, package_error;
  };
  struct ItemReading {
    ConfigItem item;
    std::optional<std::string> tool_id_error, package_error, module_error;
  };

  Slot next_slot();
  void fail(std::string_view what, std::string_view expected);
  void note(std::optional<std::string>& check, std::string_view what, std::string_view expected);
  std::optional<std::string>* tool_id_check();
  std::optional<std::string>* package_check();
  std::optional<std::string>* field_check(Slot slot);
  void text(Slot slot, std::string value);
  void open_object(Slot slot);
  void close_package(bool in_item);
  void close_module();
  void close_item();

  const ItemFilter& wanted_;
  ConfigResponse response_;
  bool found_ = false;  // an item passed `wanted_`
  std::vector<Role> roles_;
  Slot pending_ = Slot::Document;
  ItemReading item_;
  ModuleReading module_;
  PackageReading package_;
  std::optional<std::string> shape_error_;
};

}  // namespace lumivane_lib::ai_tools::config
