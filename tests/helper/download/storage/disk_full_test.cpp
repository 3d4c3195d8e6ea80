// A disk that fills up for real: drive D of the machine is a small tmpfs whose free space the
// machine overstates, so the engine's own space check passes and the file system itself
// refuses. The task fails with 3005 and nothing is left under the final name, not even a
// changed older file.
#include <gtest/gtest.h>

#include "helper/download/engine_fixture.h"
#include "support/fault_http_server.h"
#include "support/small_volume.h"

namespace lumivane_lib::download::testing {
namespace {

using knt::test::FaultHttpServer;
using knt::test::file_reply;
using knt::test::HttpRequest;

nlohmann::json two_drives() {
  return {{"volumes", nlohmann::json::array({{{"letter", "C"}, {"free_bytes", nullptr}},
                                             {{"letter", "D"}, {"free_bytes", 1ull << 30}}})}};
}

class DiskFullTest : public EngineTest {
 protected:
  DiskFullTest() : EngineTest(two_drives()) {}
};

TEST_F(DiskFullTest, AFullFileSystemFailsWith3005AndKeepsTheOldFile) {
  knt::test::SmallVolume volume(machine_.root() / "drives" / "D", 2 * 1024 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run lacks";
  const std::string content = make_content(4 * 1024 * 1024);
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    return file_reply(request, {.content = content});
  });
  std::filesystem::create_directories(host("D:\\Packages"));
  std::ofstream(host("D:\\Packages\\pkg.bin")) << "older package";

  auto result = manager::download_and_wait(quick_config(), server.url("/pkg.bin"), "D:\\Packages",
                                           "pkg.bin", sha256_hex(content));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, manager::DownloadWaitErrorKind::Failed);
  const auto failures = log_.messages_starting("download failure task_id=");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("code=3005 DISK_FULL"), std::string::npos) << failures[0];
  EXPECT_EQ(read_host_file(host("D:\\Packages\\pkg.bin")), "older package");
}

}  // namespace
}  // namespace lumivane_lib::download::testing
