// What the configuration server says about a tool's package, as the workflow and the install
// routes use it.
#pragma once

#include <string>
#include <vector>

namespace lumivane_lib::ai_tools {

struct InstallPackage {
  std::string download_url;
  std::string sha256;
  std::string file_name;  // may be empty: the tool's default package file name is used
  std::string version;    // for logs only
};

// A package that an install route needs besides the tool's own (Claude's "git").
struct DependencyPackage {
  std::string name;
  std::string download_url;
  std::string sha256;
  std::vector<std::string> arguments;  // empty from the configuration
};

// The configuration's answer for one tool.
struct ConfiguredPackage {
  InstallPackage package;
  std::vector<DependencyPackage> dependencies;
};

}  // namespace lumivane_lib::ai_tools
