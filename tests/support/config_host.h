// The configuration and package host of the helper's tests: nginx on 127.0.0.1 over TLS with a
// certificate of a test CA for the production configuration host name, serving a generated
// configdata reply at /cfg/api/v1/cs/configdata and the package files under /packages/. The
// machine routes the host name to it and trusts the CA; the helper keeps its real URL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/nginx_runner.h"
#include "support/scratch_machine.h"
#include "support/sha256.h"
#include "support/test_ca.h"

namespace knt::test {

// A package the item names in its relativeModule (Claude's Git).
struct HostedDependency {
  std::string tool_id;  // as the relativeModule names it ("git windows")
  std::string file_name;
  std::filesystem::path source;
};

struct HostedPackage {
  std::string tool_id;  // as the reply lists it
  std::string file_name;
  std::filesystem::path source;
  std::string version;
  std::optional<HostedDependency> dependency{};
};

// The catalogue of tools/config_host/packages.tsv, with the packages built into bin/packages.
std::vector<HostedPackage> default_packages();

class ConfigHost {
 public:
  ConfigHost(ScratchMachine& machine, std::vector<HostedPackage> packages = default_packages());
  ~ConfigHost();
  ConfigHost(const ConfigHost&) = delete;
  ConfigHost& operator=(const ConfigHost&) = delete;

  uint16_t port() const { return nginx_->port(); }
  // The settled access log lines ("<method> <status> <bytes> <protocol> \"<range>\""), once
  // there are at least `at_least` of them.
  std::vector<std::string> access_log(size_t at_least = 0) const {
    return nginx_->access_log(at_least);
  }
  // The reply's sha256 of a tool's package.
  std::string sha256(const std::string& tool_id) const;
  // Replaces the configdata reply with this text.
  void set_reply(const std::string& body);

 private:
  std::filesystem::path root_;
  TestCa ca_;
  std::vector<std::pair<std::string, std::string>> digests_;
  std::unique_ptr<NginxRunner> nginx_;
};

}  // namespace knt::test
