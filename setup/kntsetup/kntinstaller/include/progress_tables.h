// The three time tables of the install window's progress bar and the mapping of the helper's
// stage lines to the AI-tool share. Plain functions of elapsed time, so tests drive them directly.
#pragma once

#include <cstdint>

namespace kntsetup::installer {

// The WebView2 phase: 0 % at the install click, 35 % after ten minutes and beyond.
int32_t WebView2ElasticProgressAt(uint64_t elapsed_ms);
// The final phase once both installs are done: 88 % to 97 % over 140 seconds.
int32_t FinalizeElasticProgressAt(uint64_t elapsed_ms);
// The helper's install stage (its stage 4 below 100 %): 80 % to 98 % over 120 seconds.
int32_t AiToolElasticProgressAt(uint64_t elapsed_ms);

// The AI-tool share of one helper stage line (stage 0 download .. 4 install; percent clamped to
// 0..100); 0 for an unknown stage.
int32_t MapAiToolStageProgress(int32_t stage, int32_t percent);

}  // namespace kntsetup::installer
