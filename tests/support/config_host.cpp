/*
 * Builds the configuration and package host: each package file is linked into a served folder, and
 * its sha256, download URL, file name and version go into a generated configdata reply, with any
 * dependency as relativeModule. Then nginx starts over TLS on that folder with a certificate for
 * the production host name, and the machine is told to route that name to nginx's local port and
 * to trust the CA. Digests stay kept per tool id for sha256().
 */
#include "support/config_host.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "rjbase/product_hosts.h"
#include "support/sha256.h"

namespace knt::test {
namespace {

namespace fs = std::filesystem;

// Only spaces are escaped; e.g. "Tool Setup.zip" becomes "Tool%20Setup.zip", and every other
// character passes unchanged.
std::string url_path_text(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

// Three tab-separated fields (tool id, file name, version) or five, adding a dependency's tool id
// and file name; blank and # lines are skipped, any other count throws.
std::vector<HostedPackage> default_packages() {
  std::ifstream catalogue(KNT_PACKAGE_CATALOGUE);
  if (!catalogue) throw std::runtime_error("cannot read " + std::string(KNT_PACKAGE_CATALOGUE));
  std::vector<HostedPackage> packages;
  for (std::string line; std::getline(catalogue, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() != 3 && fields.size() != 5) {
      throw std::runtime_error("bad catalogue line: " + line);
    }
    HostedPackage package{fields[0], fields[1], fs::path(KNT_TOOL_PACKAGES_DIR) / fields[1],
                          fields[2]};
    if (fields.size() == 5) {
      package.dependency =
          HostedDependency{fields[3], fields[4], fs::path(KNT_TOOL_PACKAGES_DIR) / fields[4]};
    }
    packages.push_back(std::move(package));
  }
  return packages;
}

ConfigHost::ConfigHost(ScratchMachine& machine, std::vector<HostedPackage> packages)
    : root_(machine.root() / "config-host") {
  const std::string host = corvanta::hosts::kConfigServerHost;
  nlohmann::json list = nlohmann::json::array();
  auto serve = [&](const std::string& file_name, const fs::path& source, const std::string& version) {
    const fs::path served = root_ / "packages" / file_name;
    fs::create_directories(served.parent_path());
    // A link, not a copy; an existing link is kept, so a file served twice is linked once.
    if (!fs::exists(served)) fs::create_symlink(fs::absolute(source), served);
    const std::string digest = file_sha256_hex(source);
    return std::make_pair(digest, nlohmann::json{
        {"download_url", "https://" + host + "/packages/" + url_path_text(file_name)},
        {"sha256", digest},
        {"file_name", file_name},
        {"version", version}});
  };
  for (const HostedPackage& package : packages) {
    auto [digest, served] = serve(package.file_name, package.source, package.version);
    digests_.emplace_back(package.tool_id, digest);
    nlohmann::json item{{"tool_id", package.tool_id}, {"package", served}};
    if (package.dependency) {
      auto [module_digest, module_package] =
          serve(package.dependency->file_name, package.dependency->source, "");
      digests_.emplace_back(package.dependency->tool_id, module_digest);
      item["relativeModule"] = {{"tool_id", package.dependency->tool_id}, {"package", module_package}};
    }
    list.push_back(std::move(item));
  }
  set_reply(nlohmann::json{{"code", 0}, {"data", {{"list", list}}}}.dump());
  ca_.write_certificate(machine.root() / "config-host-ca.pem");
  nginx_ = std::make_unique<NginxRunner>(NginxSite{.root = root_,
                                                   .location_directives = "",
                                                   .tls = ca_.issue_server({host})});
  machine.set("connect_to",
              nlohmann::json::array({host + ":443:127.0.0.1:" + std::to_string(port())}));
  machine.set("trusted_certificates", nlohmann::json::array({"config-host-ca.pem"}));
}

ConfigHost::~ConfigHost() = default;

// A linear search in catalogue order: a tool listed twice gives its first digest, an unknown one
// an empty string.
std::string ConfigHost::sha256(const std::string& tool_id) const {
  for (const auto& [id, digest] : digests_) {
    if (id == tool_id) return digest;
  }
  return {};
}

// Overwrites the file nginx serves at the configdata path, so later requests get the new body.
void ConfigHost::set_reply(const std::string& body) {
  write_text(root_ / "cfg/api/v1/cs/configdata", body);
}

}  // namespace knt::test
