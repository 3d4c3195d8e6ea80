// A fresh machine with a downloaded Codex package in its cache, the helper's log captured, the
// stage lines collected and the platform clock faked.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ai_tools/codex/portable/install.h"
#include "helper/log_capture.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "helper/stage_capture.h"
#include "support/fake_clock.h"
#include "support/host_files.h"
#include "support/zip_fixtures.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::codex::portable {

class PortableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    package_path_ = "C:\\Corvanta_cache\\ai_tools\\codex\\Codex.msix";
    std::filesystem::create_directories(machine_.host("C:\\Corvanta_cache\\ai_tools\\codex"));
    root_ = *platform::env::get("LOCALAPPDATA") + "\\Programs\\Codex";
  }

  std::filesystem::path host(const std::string& windows) const { return machine_.host(windows); }
  std::filesystem::path host_root() const { return host(root_); }
  std::filesystem::path host_parent() const { return host_root().parent_path(); }

  PortableInstallRequest request(const std::string& manifest = knt::test::codex_manifest(),
                                 const std::string& executable = "app\\Codex.exe") const {
    return PortableInstallRequest{.package_path = package_path_,
                                  .manifest_text = manifest,
                                  .identity_version = "26.2.0.0",
                                  .executable = executable,
                                  .source = "preflight",
                                  .trigger = "AllowAllTrustedApps=0 at SOFTWARE\\Policies"};
  }

  common::Expected<void, AiToolsError> install(const PortableInstallRequest& what,
                                               RunningProbe probe = {}) {
    return install_portable(what, trace_, probe);
  }

  std::string stage_lines() const { return stages_.text(); }

  // What Programs holds before a run.
  enum class Start {
    Nothing,
    // A whole copy of an earlier version, which the route replaces.
    PreviousVersion,
    // A copy the installed check refuses (its executable is gone), which the route replaces.
    BrokenCopy,
  };

  void reset(Start start) {
    std::filesystem::remove_all(host_parent());
    std::filesystem::create_directories(host_parent());
    if (start == Start::Nothing) return;
    knt::test::write_host_file(host_root() / "AppxManifest.xml",
                               knt::test::codex_manifest("app\\Codex.exe", "26.1.0.0"));
    knt::test::write_host_file(host_root() / ".corvanta-portable", "26.1.0.0");
    knt::test::write_host_file(host_root() / "resources" / "app.asar", "old asar");
    if (start == Start::PreviousVersion) {
      knt::test::write_host_file(host_root() / "Codex.exe", "old exe");
    }
  }

  // Whether a step of the file layer changes something under %LOCALAPPDATA%\Programs.
  bool under_programs(std::string_view where) const {
    return where.starts_with(platform::path::parent(root_) + "\\");
  }

  // The process check of a machine where no portable Codex runs.
  static common::Expected<bool, std::string> not_running(std::string_view) { return false; }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Entries of the install parent other than the install root (staging, backups).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_parent())) {
      if (entry.path().filename() != "Codex") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::vector<std::string> events(std::string_view phase_event) const {
    std::vector<std::string> out;
    for (const std::string& line : log_.messages_starting("ai_tools codex_install")) {
      if (line.find(phase_event) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  knt::test::StageCapture stages_;
  knt::test::ScratchMachine machine_;
  knt::test::ScopedFakeClock clock_;
  knt::test::LogCapture log_;
  trace::CodexInstallTrace trace_ = trace::CodexInstallTrace::start("helper-1733900000000-0");
  std::string package_path_;
  std::string root_;
};

}  // namespace lumivane_lib::ai_tools::codex::portable
