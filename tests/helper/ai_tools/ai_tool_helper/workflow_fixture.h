// A workflow test's surroundings: a scratch machine, the helper's log captured, standard output
// captured, scripted steps, and helpers to put files into the package cache.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ai_tools/ai_tool_helper/ai_tool_helper.h"
#include "helper/log_capture.h"
#include "progress/progress.h"
#include "scripted_steps.h"
#include "support/scratch_machine.h"
#include "support/sha256.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {

inline std::string sha256_of(std::string_view bytes) { return knt::test::sha256_hex(bytes); }

class WorkflowTest : public ::testing::Test {
 protected:
  WorkflowTest() : stdout_file_(std::tmpfile()) { previous_ = progress::redirect_output(stdout_file_); }
  ~WorkflowTest() override {
    progress::redirect_output(previous_);
    std::fclose(stdout_file_);
  }

  // What the run wrote to standard output.
  std::string stage_output() {
    std::fflush(stdout_file_);
    std::rewind(stdout_file_);
    std::string out;
    for (int c = std::fgetc(stdout_file_); c != EOF; c = std::fgetc(stdout_file_)) {
      out += static_cast<char>(c);
    }
    return out;
  }

  // Writes a file of the machine, creating its folders.
  void put_file(const std::string& windows_path, std::string_view bytes) {
    const std::filesystem::path host = machine_.host(windows_path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  bool exists(const std::string& windows_path) {
    return std::filesystem::exists(machine_.host(windows_path));
  }

  // A download that writes `bytes` to save_dir\file_name, as the engine would.
  void download_writes(std::string bytes) {
    steps_.download = [this, bytes](const DownloadRequest& request) -> StepResult<std::string> {
      const std::string path = request.save_dir + "\\" + request.file_name;
      put_file(path, bytes);
      return path;
    };
  }

  HelperArgs args(HelperToolKind tool) { return HelperArgs{.version = "1.0.0.36", .union_id = 5,
                                                           .app_id = 50, .tool = tool}; }

  void configure(std::string file_name, std::string sha256) {
    steps_.configuration.value().package.file_name = std::move(file_name);
    steps_.configuration.value().package.sha256 = std::move(sha256);
  }

  knt::test::ScratchMachine machine_;
  knt::test::LogCapture log_{"info"};
  ScriptedSteps steps_;

 private:
  std::FILE* stdout_file_;
  std::FILE* previous_ = nullptr;
};

}  // namespace lumivane_lib::ai_tools::ai_tool_helper::testing
