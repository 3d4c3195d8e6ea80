// The configuration request of one run: the URL, the attempt loop with its retries and its
// resolver and revocation fallbacks, the reply and the choice of the tool's entry. Every
// failure is a text that ends the workflow with exit code 1.
#pragma once

#include <string>

#include "ai_tools/config/config_transport.h"
#include "ai_tools/helper_args.h"
#include "ai_tools/package_types.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::config {

// Fetches `url` until a reply arrives or the rules give up, and chooses the tool's entry.
// Sleeps go through the platform clock.
common::Expected<ConfiguredPackage, std::string> fetch_configuration(const std::string& url,
                                                                     HelperToolKind kind,
                                                                     Transport& transport);

// The production request for the command line's tool, through libcurl.
common::Expected<ConfiguredPackage, std::string> fetch_configuration(const HelperArgs& args);

}  // namespace lumivane_lib::ai_tools::config
