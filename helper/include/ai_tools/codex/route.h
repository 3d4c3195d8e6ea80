// The Codex route decision: the capability probe's and the native preflight's recommendations
// turned into the MSIX route or the portable route, with the source word and the reason that the
// routing trace line and the portable route carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_tools/trace/trace.h"

namespace lumivane_lib::ai_tools::codex {

enum class RouteRecommendation { PreferMsix, Portable };

// "PreferMsix" or "Portable", as trace lines write them.
std::string_view recommendation_name(RouteRecommendation recommendation);

// What a probe recommends and why.
struct RouteAdvice {
  RouteRecommendation recommendation = RouteRecommendation::PreferMsix;
  std::string reason;
};

enum class CodexRoute { Msix, Portable };

struct RouteDecision {
  CodexRoute route = CodexRoute::Msix;
  // capability, preflight, preflight_only or capability+preflight.
  std::string source;
  std::string reason;
};

// The capability probe decides alone when it ran and recommends portable; otherwise the
// preflight decides, and a failed probe (nullopt) makes the source "preflight_only".
RouteDecision decide_route(const std::optional<RouteAdvice>& capability,
                           const RouteAdvice& preflight);

// The routing line (phase routing, event selected): "route={} source={} reason={}".
void trace_route_selected(const trace::CodexInstallTrace& trace, const RouteDecision& decision);

}  // namespace lumivane_lib::ai_tools::codex
