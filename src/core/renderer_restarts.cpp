/*
 * Counts renderer ends that follow closely on one another and turns the count into the pause
 * before the next load.
 */
#include "core/renderer_restarts.h"

#include <algorithm>
#include <utility>

namespace qv {

std::chrono::milliseconds reloadDelay(int quickEnds) {
    if (quickEnds <= 0) return std::chrono::milliseconds{0};
    // Doubling stops well before the shift could overflow.
    const int doublings = std::min(quickEnds - 1, 16);
    // 1 quick end gives 1 s, 5 give 16 s, and 6 give 32 s, cut to 30 s.
    return std::min<std::chrono::milliseconds>(std::chrono::seconds{1} * (1 << doublings), kLongestReloadDelay);
}

std::chrono::milliseconds RendererRestarts::rendererEnded(Clock::time_point now) {
    const bool quick = lastEnd_ && now - *lastEnd_ < kQuickEndWindow;
    quickEnds_ = quick ? quickEnds_ + 1 : 0;
    lastEnd_ = now;
    noticePending_ = true;
    return reloadDelay(quickEnds_);
}

bool RendererRestarts::takeNotice() { return std::exchange(noticePending_, false); }

}  // namespace qv
