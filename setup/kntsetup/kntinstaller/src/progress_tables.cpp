/*
 * Turns elapsed time into a progress percentage by straight-line interpolation over fixed tables
 * of (milliseconds, percent) points, one table per install phase. It also maps an AI-tool stage
 * and that stage's own percent onto a fixed band. The three public lookups differ only in the
 * table they hand to the shared interpolator. Each table rises from its first percent and holds
 * its last percent once the last time is reached.
 */
#include "progress_tables.h"

#include <algorithm>
#include <span>

namespace kntsetup::installer {
namespace {

// The reserved field is never read here. Each table's times rise point by point, so the
// interpolator never divides by a zero gap.
struct ProgressPoint {
  uint64_t elapsed_ms;
  int32_t percent;
  uint32_t reserved;
};

constexpr ProgressPoint kWebView2Table[] = {
    {0, 0, 0},          {5000, 3, 0},       {30000, 7, 0},      {60000, 11, 0},
    {90000, 15, 0},     {120000, 18, 0},    {150000, 21, 0},    {180000, 24, 0},
    {240000, 30, 0},    {300000, 32, 0},    {420000, 34, 0},    {600000, 35, 0}};
constexpr ProgressPoint kFinalizeTable[] = {
    {0, 88, 0},     {5000, 89, 0},  {12000, 90, 0},  {20000, 91, 0},  {30000, 92, 0},
    {42000, 93, 0}, {56000, 94, 0}, {75000, 95, 0},  {100000, 96, 0}, {140000, 97, 0}};
constexpr ProgressPoint kAiToolTable[] = {{0, 80, 0},     {10000, 83, 0}, {25000, 87, 0},
                                          {45000, 91, 0}, {65000, 94, 0}, {85000, 96, 0},
                                          {120000, 98, 0}};

// Linear interpolation between the two points around `elapsed`; the last percent at or beyond
// the last point. The product is formed in 64 bits and divided unsigned, truncating.
int32_t progress_at(std::span<const ProgressPoint> table, uint64_t elapsed) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Example on the WebView2 table at 15000 ms: the point at 5000 is passed, the point at 30000
    // is not, so the result is 3 + 4*10000/25000 = 3 + 1 = 4, with 1.6 truncated to 1.
    if (table[i].elapsed_ms <= elapsed) continue;
    const ProgressPoint& from = table[i - 1];
    const ProgressPoint& to = table[i];
    // Every shown table's percents rise, so the difference is never negative before it is widened.
    const uint64_t rise = static_cast<uint64_t>(to.percent - from.percent);
    return from.percent + static_cast<int32_t>(rise * (elapsed - from.elapsed_ms) /
                                               (to.elapsed_ms - from.elapsed_ms));
  }
  // Reached at or past the last point's time. For example, WebView2 at 700000 ms gives 35.
  return table.back().percent;
}

}  // namespace

int32_t WebView2ElasticProgressAt(uint64_t elapsed_ms) {
  return progress_at(kWebView2Table, elapsed_ms);
}
int32_t FinalizeElasticProgressAt(uint64_t elapsed_ms) {
  return progress_at(kFinalizeTable, elapsed_ms);
}
int32_t AiToolElasticProgressAt(uint64_t elapsed_ms) {
  return progress_at(kAiToolTable, elapsed_ms);
}

// Stage 0 spans 5 to 65 and stage 3 spans 76 to 95. Stages 1, 2 and 4 are fixed values, and any
// other stage gives 0. Percent is clamped first, so stage 3 at 50 gives 76 + 950/100 = 85, and at
// 250 gives 95.
int32_t MapAiToolStageProgress(int32_t stage, int32_t percent) {
  percent = std::clamp(percent, 0, 100);
  switch (stage) {
    case 0: return 5 + percent * 60 / 100;
    case 1: return 70;
    case 2: return 75;
    case 3: return 76 + percent * 19 / 100;
    case 4: return 80;
    default: return 0;
  }
}

}  // namespace kntsetup::installer
