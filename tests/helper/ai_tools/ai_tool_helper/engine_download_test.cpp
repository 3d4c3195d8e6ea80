// The workflow's download step through the real download engine (ProductSteps) against a
// loopback server: the package lands in the cache with stage lines 0 and 1 before the install
// route runs, a second run reuses it, and a damaged download ends with exit code 2.
#include <string>

#include "ai_tools/ai_tool_helper/product_steps.h"
#include "support/fault_http_server.h"
#include "workflow_fixture.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {
namespace {

using knt::test::FaultHttpServer;
using knt::test::file_reply;
using knt::test::HttpRequest;

class EngineDownloadTest : public WorkflowTest {
 protected:
  EngineDownloadTest() {
    steps_.download = [this](const DownloadRequest& request) {
      return product_.download_and_wait(request);
    };
    steps_.configuration.value().package.download_url = server_.url("/OpenCode.exe");
    configure("", sha256_of(package_));
  }

  std::string package_ = std::string(3 * 1024 * 1024 + 5, 'p');
  FaultHttpServer server_{[this](const HttpRequest& request, size_t) {
    return file_reply(request, {.content = package_});
  }};
  ProductSteps product_;
};

TEST_F(EngineDownloadTest, DownloadsIntoTheCacheWithStageLinesThenInstalls) {
  EXPECT_EQ(run(args(HelperToolKind::OpenCode), steps_), 0u);
  ASSERT_TRUE(steps_.installed_package);
  EXPECT_TRUE(steps_.installed_package->ends_with("\\OpenCode.exe")) << *steps_.installed_package;
  std::ifstream installed(machine_.host(*steps_.installed_package), std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(installed), {}) == package_);
  const std::string out = stage_output();
  EXPECT_TRUE(out.starts_with("S\t0\t0\n")) << out;
  EXPECT_NE(out.find("S\t1\t0\nS\t0\t100\nS\t4\t0\nS\t4\t100\n"), std::string::npos) << out;

  // The next run finds the verified package in the cache and does not download it again.
  const size_t requests = server_.requests().size();
  EXPECT_EQ(run(args(HelperToolKind::OpenCode), steps_), 0u);
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_EQ(log_.messages_starting("corvanta_helper cache_hit").size(), 1u);
}

TEST_F(EngineDownloadTest, ADigestMismatchEndsWithExitCodeTwo) {
  configure("", std::string(64, 'b'));
  EXPECT_EQ(run(args(HelperToolKind::OpenCode), steps_), 2u);
  const auto failed = log_.messages_starting("corvanta_helper workflow_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with(
      "corvanta_helper workflow_failed code=2 message=SHA-256 does not match expected value"));
  EXPECT_FALSE(steps_.installed_package);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper::testing
