/*
 * Combines the optional capability advice with the preflight advice into an install route, and
 * traces the route chosen.
 */
#include "ai_tools/codex/route.h"

#include <fmt/format.h>

namespace lumivane_lib::ai_tools::codex {

std::string_view recommendation_name(RouteRecommendation recommendation) {
  return recommendation == RouteRecommendation::Portable ? "Portable" : "PreferMsix";
}

// A Portable verdict from capability wins at once; otherwise the preflight decides. source records
// which inputs took part, for example a healthy preflight with no capability gives Msix from
// "preflight_only". An Msix reason is always the preflight's.
RouteDecision decide_route(const std::optional<RouteAdvice>& capability,
                           const RouteAdvice& preflight) {
  if (capability && capability->recommendation == RouteRecommendation::Portable) {
    return {.route = CodexRoute::Portable, .source = "capability", .reason = capability->reason};
  }
  if (preflight.recommendation == RouteRecommendation::Portable) {
    return {.route = CodexRoute::Portable,
            .source = capability ? "preflight" : "preflight_only",
            .reason = preflight.reason};
  }
  return {.route = CodexRoute::Msix,
          .source = capability ? "capability+preflight" : "preflight_only",
          .reason = preflight.reason};
}

void trace_route_selected(const trace::CodexInstallTrace& trace, const RouteDecision& decision) {
  const std::string_view route = decision.route == CodexRoute::Msix ? "msix" : "portable";
  trace::info(trace, "routing", "selected",
              fmt::format("route={} source={} reason={}", route, decision.source,
                          decision.reason));
}

}  // namespace lumivane_lib::ai_tools::codex
