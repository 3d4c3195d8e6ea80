// Shared by the tests that run whole downloads: a scratch machine, the captured log, the stage
// lines, test files made at test time, and worker settings with short time-outs and back-off.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "download/worker/config.h"
#include "download/manager/manager.h"
#include "helper/log_capture.h"
#include "progress/progress.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::download::testing {

// Pseudo-random bytes, the same for the same size and seed.
inline std::string make_content(size_t size, uint64_t seed = 1) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t word = random();
    std::memcpy(&bytes[i], &word, 8);
  }
  for (; i < size; ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

inline std::string read_host_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Worker settings for tests: back-off of a few milliseconds, deadlines of a second or two.
inline DownloadConfig quick_config() {
  DownloadConfig config;
  config.retry_base_delay = std::chrono::milliseconds(20);
  config.retry_max_delay = std::chrono::milliseconds(200);
  config.first_byte_timeout = std::chrono::seconds(2);
  config.low_speed_time = std::chrono::seconds(2);
  config.connect_timeout = std::chrono::seconds(5);
  config.disk_reserve = 0;
  return config;
}

// Stage lines written while the object lives.
class StageCapture {
 public:
  StageCapture() : file_(std::tmpfile()) { previous_ = progress::redirect_output(file_); }
  ~StageCapture() {
    progress::redirect_output(previous_);
    std::fclose(file_);
  }
  std::vector<std::string> lines() const {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, file_)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      out.push_back(line);
    }
    return out;
  }

 private:
  std::FILE* file_;
  std::FILE* previous_ = nullptr;
};

class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(const nlohmann::json& settings = nlohmann::json::object())
      : machine_(settings) {}

  // The captured log helps when a whole download went wrong.
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "---- captured log ----\n%s\n", log_.text().c_str());
  }

  manager::WaitResult download(const std::string& url, const std::string& file_name,
                               const std::string& sha256,
                               const DownloadConfig& config = quick_config()) {
    return manager::download_and_wait(config, url, kSaveDir, file_name, sha256);
  }

  std::filesystem::path host(const std::string& windows_path) const {
    return machine_.host(windows_path);
  }
  std::filesystem::path saved(const std::string& file_name) const {
    return host(std::string(kSaveDir) + "\\" + file_name);
  }
  std::filesystem::path cache_dir() const {
    return host(std::string(kSaveDir) + "\\.download-cache");
  }
  // Files left in the cache folder (part files, sidecars).
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cache_dir(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  size_t count_lines(std::string_view prefix) const {
    return log_.messages_starting(prefix).size();
  }
  // This test program placed in the machine at `windows_path` (a link, or a copy where the
  // machine is on another file system), so that a test can start it as a child of its own.
  void place_this_program(const std::string& windows_path) const {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::filesystem::create_directories(host(windows_path).parent_path());
    std::error_code linked;
    std::filesystem::create_hard_link(self, host(windows_path), linked);
    if (linked) std::filesystem::copy_file(self, host(windows_path));
  }

  static constexpr const char* kSaveDir = "C:\\Downloads";
  knt::test::ScratchMachine machine_;
  knt::test::LogCapture log_{"debug"};
  StageCapture stages_;
};

}  // namespace lumivane_lib::download::testing
