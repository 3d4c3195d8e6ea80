// A fresh machine for the Claude route: Windows PowerShell and taskkill stand-ins, the AppX
// services, the built Claude.zip in the package cache, and helpers to put git on the search path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "ai_tools/claude/claude.h"
#include "helper/log_capture.h"
#include "helper/stage_capture.h"
#include "platform/env.h"
#include "platform/package_store.h"
#include "platform/services.h"
#include "platform/system_programs.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::claude::test {

namespace fs = std::filesystem;

// Default cache folder for the package: put_package copies Claude.zip here and task_folder scans
// it for the route's task folder, unless a caller names another folder.
inline constexpr const char* kCacheFolder = "C:\\Users\\User\\AppData\\Local\\Corvanta_cache\\ai_tools\\claude";
inline constexpr const char* kGitFolder = "C:\\Program Files\\Git\\cmd";
// Host folder of built packages, taken from the KNT_TOOL_PACKAGES_DIR definition; Claude.zip and
// kGitPackage are copied from it.
inline const fs::path kBuiltPackages = KNT_TOOL_PACKAGES_DIR;
inline const char* const kGitPackage = "Git-2.47.1-64-bit.exe";

class RouteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process Path is saved before it is overwritten; a nullopt means Path was unset, and
    // TearDown then unsets it again instead of setting an empty value.
    saved_path_ = platform::env::get("Path");
    // Only System32 is on the search path, so git is not found until put_git_on_path adds its
    // folder.
    platform::env::set("Path", "C:\\Windows\\System32");
    ASSERT_TRUE(platform::install_system_programs(machine_.machine()));
    namespace services = platform::services;
    ASSERT_TRUE(services::create({.name = "AppXSvc", .display_name = "AppX Deployment Service",
                                  .status = {.state = services::State::Running}}));
    // ClipSVC is created without a status, unlike AppXSvc, which is created Running.
    ASSERT_TRUE(services::create({.name = "ClipSVC", .display_name = "Client License Service"}));
    ASSERT_TRUE(platform::package_store::add_registration(
        {.name = "Microsoft.DesktopAppInstaller", .version = {1, 21, 3482, 0}}));
  }
  void TearDown() override {
    if (saved_path_) {
      platform::env::set("Path", *saved_path_);
    } else {
      platform::env::unset("Path");
    }
  }

  // The built Claude.zip under `file_name` in `folder`; its Windows path.
  std::string put_package(const std::string& file_name = "Claude.zip", const std::string& folder = kCacheFolder) {
    const std::string path = folder + "\\" + file_name;
    fs::create_directories(machine_.host(folder));
    // overwrite_existing lets a test call put_package more than once on the same folder, as the
    // loop and two-run tests do.
    fs::copy_file(kBuiltPackages / "Claude.zip", machine_.host(path), fs::copy_options::overwrite_existing);
    return path;
  }
  // git.exe in C:\Program Files\Git\cmd, that folder on this process's search path.
  void put_git_on_path() {
    fs::create_directories(machine_.host(kGitFolder));
    // No copy options, so copy_file fails with an exception if git.exe already exists; call this
    // at most once per test.
    fs::copy_file(kBuiltPackages / kGitPackage, machine_.host(std::string(kGitFolder) + "\\git.exe"));
    // Replaces Path outright rather than appending, so anything else set on Path before is
    // dropped.
    platform::env::set("Path", std::string("C:\\Windows\\System32;") + kGitFolder);
  }
  void set_features(const std::string& state) {
    // Replaces the whole optional_features object, so VirtualMachinePlatform is the only feature
    // listed; the state is written to the machine at once.
    standins_["powershell"]["optional_features"] = {{"VirtualMachinePlatform", state}};
    machine_.set("standins", standins_);
  }
  void set_standin(const std::string& standin, const std::string& key, const nlohmann::json& value) {
    // standins_ accumulates every setting and is written whole each time, so earlier keys,
    // including set_features, stay in force.
    standins_[standin][key] = value;
    machine_.set("standins", standins_);
  }

  // The task folder the route made beside the package (the one folder there).
  std::optional<std::string> task_folder(const std::string& folder = kCacheFolder) const {
    // Returns the first subdirectory found; directory_iterator order is unspecified, so the result
    // is meaningful only while one folder exists there. The iterator throws if the folder itself
    // is missing.
    for (const auto& entry : fs::directory_iterator(machine_.host(folder))) {
      if (entry.is_directory()) return folder + "\\" + entry.path().filename().string();
    }
    return std::nullopt;
  }
  std::string read(const std::string& windows_path) const {
    // Binary mode keeps the bytes as written, with no newline translation.
    std::ifstream in(machine_.host(windows_path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  nlohmann::json result_file() const {
    auto task = task_folder();
    // No task folder yields JSON null, so indexing the result in a test compares against null
    // rather than throwing.
    if (!task) return nullptr;
    // With exceptions off, bad or empty JSON parses to a discarded value instead of throwing.
    return nlohmann::json::parse(read(*task + "\\elevated-result.json"), nullptr, false);
  }
  bool logged(std::string_view part) const { return log_.text().find(part) != std::string::npos; }

  knt::test::ScratchMachine machine_{{"elevated", true}};
  knt::test::StageCapture stages_;
  // Captures log text at info level; logged() searches it for a substring.
  knt::test::LogCapture log_{"info"};
  nlohmann::json standins_ = nlohmann::json::object();
  std::optional<std::string> saved_path_;
};

}  // namespace lumivane_lib::ai_tools::claude::test
