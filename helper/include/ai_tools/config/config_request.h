// The configuration request: "https://<host>/cfg/api/v1/cs/configdata?union_id=..&version=..
// &app_id=..&keyname=Pellmora".
#pragma once

#include <string>
#include <string_view>

#include "ai_tools/helper_args.h"

namespace lumivane_lib::ai_tools::config {

inline constexpr std::string_view kConfigPath = "/cfg/api/v1/cs/configdata";
inline constexpr std::string_view kKeyName = "Pellmora";

// The text as one query value: letters, digits and "-._~" stay, every other byte is %XX (upper
// case hex), so a blank or an "&" in it can neither break the URL nor add a query member.
std::string encode_query_value(std::string_view text);

// The request URL for the production host: union ids below 2 are sent as 1, app ids below 1 as
// 50, the version as one encoded query value.
std::string request_url(const HelperArgs& args);
// The same for another host (tests).
std::string request_url(const HelperArgs& args, std::string_view host);

}  // namespace lumivane_lib::ai_tools::config
