// A fresh machine with a Codex home for the default-skills tests, plus the helpers they share:
// host-side reading and writing of machine files, and test-only bundle ZIPs made with libzip.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_tools/codex/default_skills/default_skills.h"
#include "helper/log_capture.h"
#include "platform/env.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::codex::default_skills::testing {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, std::string_view bytes);
// Names in a host folder, sorted.
std::vector<std::string> names_in(const fs::path& folder);

struct ZipEntry {
  std::string name;
  std::string data;
  uint32_t unix_mode = 0100644;  // 0120777 makes a link entry
};
// A ZIP with the entries in the given order (names ending in "/" are folder entries).
std::string make_zip(const std::vector<ZipEntry>& entries);
// The ZIP's bytes as a bundle holds them.
inline std::span<const uint8_t> bytes_of(const std::string& zip) {
  return {reinterpret_cast<const uint8_t*>(zip.data()), zip.size()};
}

class SkillsTest : public ::testing::Test {
 protected:
  SkillsTest();
  ~SkillsTest() override;

  // %USERPROFILE%\.codex and its skills folder, as Windows paths and on the host.
  std::string home_;
  std::string skills_;
  fs::path host(const std::string& windows_path) const { return machine_.host(windows_path); }
  fs::path skills_host() const { return host(skills_); }

  knt::test::ScratchMachine machine_;
  knt::test::LogCapture log_{"info"};

 private:
  std::optional<std::string> saved_codex_home_;
};

}  // namespace lumivane_lib::ai_tools::codex::default_skills::testing
