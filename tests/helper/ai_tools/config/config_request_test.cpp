/*
 * Checks how request_url turns HelperArgs into the configuration URL. The path and the query order
 * (union_id, version, app_id, keyname) are fixed, and ids that are out of range fall back to
 * defaults. When no host is passed, the built-in host is used, and the version is percent-encoded.
 */
#include "ai_tools/config/config_request.h"

#include <gtest/gtest.h>

namespace lumivane_lib::ai_tools::config {
namespace {

TEST(ConfigRequest, UrlCarriesTheDefaultsAndTheFixedKeyName) {
  struct Case {
    int64_t union_id, app_id;
    const char* query;
  };
  // A union_id of -3 becomes 1, and an app_id of 0 or -1 becomes 50, while {2, 1} keeps app_id=1.
  // Only values below one are replaced.
  const Case cases[] = {
      {5, 50, "union_id=5&version=1.0.0.36&app_id=50&keyname=Pellmora"},
      {1, 0, "union_id=1&version=1.0.0.36&app_id=50&keyname=Pellmora"},
      {-3, -1, "union_id=1&version=1.0.0.36&app_id=50&keyname=Pellmora"},
      {2, 1, "union_id=2&version=1.0.0.36&app_id=1&keyname=Pellmora"},
  };
  for (const Case& c : cases) {
    const HelperArgs args{.version = "1.0.0.36", .union_id = c.union_id, .app_id = c.app_id};
    EXPECT_EQ(request_url(args, "cfg.example"),
              std::string("https://cfg.example/cfg/api/v1/cs/configdata?") + c.query);
  }
  // With the single-argument call, the built-in host takes the place of the one passed above.
  EXPECT_TRUE(request_url(HelperArgs{}).starts_with("https://cfg.corvanta.com/cfg/api/v1/cs/"));
}

// The version is one query value: a blank or an ampersand can neither break the URL nor add a
// member to the query.
TEST(ConfigRequest, VersionIsEncodedAsOneQueryValue) {
  // Letters, digits and '.', '~', '_', '-' pass unchanged. Every other byte becomes an uppercase
  // %XX, so a blank gives %20, '&' and '=' give %26 and %3D, and multi-byte input is escaped one
  // byte at a time.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.0.36", "1.0.0.36"},
      {"1.0 beta", "1.0%20beta"},
      {"1&app_id=7", "1%26app_id%3D7"},
      {"", ""},
      {"v1~x_y-z", "v1~x_y-z"},
      {"\xe7\x89\x88#?", "%E7%89%88%23%3F"},
  };
  for (const auto& [version, encoded] : cases) {
    const HelperArgs args{.version = version, .union_id = 5, .app_id = 50};
    EXPECT_EQ(request_url(args, "h"), std::string("https://h/cfg/api/v1/cs/configdata?union_id=5&"
                                                  "version=") + encoded +
                                          "&app_id=50&keyname=Pellmora");
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::config
