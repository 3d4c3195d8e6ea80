/*
 * Checks how decide_route merges an optional capability verdict with a preflight verdict into a
 * route, a source label and a reason, and how trace_route_selected logs that decision. A portable
 * capability verdict wins outright, a portable preflight wins next, and MSIX is chosen only when
 * neither says portable. The source names which probes were consulted.
 */
#include "ai_tools/codex/route.h"

#include <optional>

#include <gtest/gtest.h>

#include "helper/log_capture.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

TEST(RouteDecision, CapabilityAndPreflightDecideInOrder) {
  const RouteAdvice msix_cap{.recommendation = RouteRecommendation::PreferMsix,
                             .reason = "MSIX deployment has no explicit blocker; AppXSvc=Running, policy=1"};
  const RouteAdvice portable_cap{.recommendation = RouteRecommendation::Portable,
                                 .reason = "Microsoft.DesktopAppInstaller is missing"};
  const RouteAdvice healthy{.recommendation = RouteRecommendation::PreferMsix,
                            .reason = "native MSIX deployment prerequisites look healthy"};
  const RouteAdvice blocked{.recommendation = RouteRecommendation::Portable,
                            .reason = "AllowAllTrustedApps=0 at SOFTWARE\\Policies\\Microsoft\\Windows\\Appx"};
  struct Case {
    std::optional<RouteAdvice> capability;
    RouteAdvice preflight;
    CodexRoute route;
    std::string source;
    std::string reason;
  };
  // Each row pairs a capability verdict, or none, with a preflight verdict. When both favour MSIX,
  // the reason reported is the preflight's, not the capability probe's.
  const Case cases[] = {
      // The capability probe's portable wins even over a healthy preflight.
      {portable_cap, healthy, CodexRoute::Portable, "capability", portable_cap.reason},
      {portable_cap, blocked, CodexRoute::Portable, "capability", portable_cap.reason},
      {msix_cap, blocked, CodexRoute::Portable, "preflight", blocked.reason},
      {std::nullopt, blocked, CodexRoute::Portable, "preflight_only", blocked.reason},
      {msix_cap, healthy, CodexRoute::Msix, "capability+preflight", healthy.reason},
      {std::nullopt, healthy, CodexRoute::Msix, "preflight_only", healthy.reason},
  };
  for (const Case& c : cases) {
    const RouteDecision decision = decide_route(c.capability, c.preflight);
    // The source is streamed on the route check so that a failing row can be identified.
    EXPECT_EQ(decision.route, c.route) << c.source;
    EXPECT_EQ(decision.source, c.source);
    EXPECT_EQ(decision.reason, c.reason);
  }
}

TEST(RouteDecision, SelectedLineNamesRouteSourceAndReason) {
  knt::test::LogCapture log;
  const trace::CodexInstallTrace trace = trace::CodexInstallTrace::start("helper-1-0");
  trace_route_selected(trace, decide_route(std::nullopt, RouteAdvice{
                                                             .recommendation = RouteRecommendation::PreferMsix,
                                                             .reason = "looks healthy"}));
  // A single selection must write exactly one codex_install line.
  const auto lines = log.messages_starting("ai_tools codex_install");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].find("phase=routing event=selected") != std::string::npos) << lines[0];
  // The detail field carries route, source and reason in that order, and the reason is copied
  // verbatim, spaces included.
  EXPECT_TRUE(lines[0].ends_with("detail=route=msix source=preflight_only reason=looks healthy"))
      << lines[0];
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex
