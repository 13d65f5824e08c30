#pragma once
// A page whose renderer ended is loaded again, and learns it by asking once it runs.
#include <chrono>
#include <optional>

namespace qv {

// A renderer that ends within kQuickEndWindow of the previous end is restarted after a growing
// pause (1 s, 2 s, 4 s ... at most kLongestReloadDelay), so one that dies at every start does not
// spin; the first end, or one after a calm spell, is restarted at once.
constexpr std::chrono::seconds kQuickEndWindow{60};
constexpr std::chrono::seconds kLongestReloadDelay{30};

std::chrono::milliseconds reloadDelay(int quickEnds);

class RendererRestarts {
public:
    using Clock = std::chrono::steady_clock;

    // Records that the renderer ended; answers how long to wait before loading the page again.
    std::chrono::milliseconds rendererEnded(Clock::time_point now);

    // True once after each end, for the page loaded after it.
    bool takeNotice();

private:
    std::optional<Clock::time_point> lastEnd_;
    int quickEnds_ = 0;
    bool noticePending_ = false;
};

}  // namespace qv
