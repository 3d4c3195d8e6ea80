// A fresh machine root for one test: a temporary folder, PLATFORM_ROOT pointing at it, the machine
// created with default settings and the Windows environment seeded; everything removed and the
// previous PLATFORM_ROOT restored afterwards.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/machine.h"

namespace knt::test {

class ScratchMachine {
 public:
  // `settings` are merged over the default machine.json before the machine is first opened.
  explicit ScratchMachine(const nlohmann::json& settings = nlohmann::json::object());
  // ScratchMachine({{"elevated", false}, {"build_number", 19040}})
  ScratchMachine(std::initializer_list<std::pair<const std::string, nlohmann::json>> settings);
  ~ScratchMachine();
  ScratchMachine(const ScratchMachine&) = delete;
  ScratchMachine& operator=(const ScratchMachine&) = delete;

  const std::filesystem::path& root() const { return root_; }
  platform::Machine& machine();
  // The host path of a Windows path of this machine (fails the test when it cannot be mapped).
  std::filesystem::path host(const std::string& windows_path) const;
  // Changes one machine.json key and reloads the machine.
  void set(const std::string& key, const nlohmann::json& value);

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_variables_;
};

}  // namespace knt::test
